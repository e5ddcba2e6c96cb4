/*
 * Passes the downloads' login prompt requests on to the login dialog helper functions.
 */
#include "dialogs/logindialogprompt.h"

#include "dialogs/logindialoghelper.h"

void LoginDialogPrompt::ask(utilities::ICredentialsRetriever* retriever)
{
    runLoginDialogHelper(retriever);
}

void LoginDialogPrompt::cancel(utilities::ICredentialsRetriever* retriever)
{
    cancelLoginDialog(retriever);
}
