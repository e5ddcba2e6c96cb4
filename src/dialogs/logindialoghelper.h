#pragma once

namespace utilities {
class ICredentialsRetriever;
} // namespace utilities

// Shows the login dialog on the GUI thread and hands its answer (empty texts unless the user
// confirmed) to `retriever`; returns when that is done. From another thread the caller waits.
void runLoginDialogHelper(utilities::ICredentialsRetriever* retriever);

// Closes the login dialog shown for `retriever`, if it is still open: its download stopped, so
// its answer is empty. GUI thread only.
void cancelLoginDialog(utilities::ICredentialsRetriever* retriever);
