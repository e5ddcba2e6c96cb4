#pragma once

namespace utilities {
class ICredentialsRetriever;
} // namespace utilities

namespace download {

// How a download asks the user for the login a server or the proxy demands. The application
// installs its login dialog here; while none is installed, every request is answered empty, as
// if the user had cancelled.
class LoginPrompt
{
public:
    virtual ~LoginPrompt() = default;

    // Asks on the GUI thread and returns once `retriever` holds the answer (empty texts unless
    // the user confirmed).
    virtual void ask(utilities::ICredentialsRetriever* retriever) = 0;
    // Closes the prompt open for `retriever`, if any: its download stopped. GUI thread only.
    virtual void cancel(utilities::ICredentialsRetriever* retriever) = 0;

    // The prompt downloads ask through; null while there is none.
    static LoginPrompt* instance();
    static void setInstance(LoginPrompt* prompt);
};

} // namespace download
