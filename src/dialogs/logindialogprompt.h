#pragma once

#include "downloads/loginprompt.h"

// The login dialog as the downloads' prompt (see logindialoghelper.h).
class LoginDialogPrompt : public download::LoginPrompt
{
public:
    void ask(utilities::ICredentialsRetriever* retriever) override;
    void cancel(utilities::ICredentialsRetriever* retriever) override;
};
