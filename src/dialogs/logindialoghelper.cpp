/*
 * Lets any thread ask the user for credentials: a helper object living on the application's main
 * thread opens a LoginDialog, hands the answer to the retriever and deletes itself. The caller
 * waits until the answer is set; while the dialog runs, cancelLoginDialog can close it through
 * openPrompts.
 */
#include "dialogs/logindialoghelper.h"

#include "common/utilities/authentication_helper.h"
#include "common/utilities/notifyhelper.h"
#include "common/utilities/utils.h"
#include "dialogs/logindialog.h"

#include <QCoreApplication>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QThread>

namespace {

class LoginDialogHelper : public NotifyHelper
{
    Q_OBJECT

public:
    explicit LoginDialogHelper(utilities::ICredentialsRetriever* retriever) : m_retriever(retriever)
    {
        // The queued call in runLoginDialogHelper runs the slot on this thread.
        moveToThread(QCoreApplication::instance()->thread());
    }

    void cancel()
    {
        m_cancelled = true;
        if (m_dialog) {
            m_dialog->reject();
        }
    }

public slots:
    void slotNoParams() override;

private:
    utilities::ICredentialsRetriever* m_retriever;
    QPointer<LoginDialog> m_dialog;
    bool m_cancelled = false;
};

// The prompts open now, by the retriever they will fill. GUI thread only.
QHash<utilities::ICredentialsRetriever*, LoginDialogHelper*>& openPrompts()
{
    static QHash<utilities::ICredentialsRetriever*, LoginDialogHelper*> prompts;
    return prompts;
}

void LoginDialogHelper::slotNoParams()
{
    // The main window may go while the dialog runs; the guarded pointer notices.
    m_dialog = new LoginDialog(utilities::findMainWindow());
    const utilities::CredentialsRequest asking = m_retriever->request();
    m_dialog->setRequest(asking.host, asking.realm, asking.proxy);
    // Registered only around the exec call, so cancelling finds the helper just while the dialog
    // is open.
    openPrompts().insert(m_retriever, this);
    const int result = m_dialog->exec();
    openPrompts().remove(m_retriever);
    utilities::Credentials credentials;
    if (m_dialog && result == QDialog::Accepted && !m_cancelled) {
        credentials.user = m_dialog->login();
        credentials.password = m_dialog->password();
    }
    // Always answered, with empty credentials on rejection, cancellation or a deleted dialog.
    m_retriever->setCredentials(credentials);
    if (m_dialog) {
        m_dialog->deleteLater();
    }
    deleteLater();
}

} // namespace

void runLoginDialogHelper(utilities::ICredentialsRetriever* retriever)
{
    auto* helper = new LoginDialogHelper(retriever);
    // A blocking queued call to the current thread would wait on itself forever, so the same
    // thread calls directly.
    if (QThread::currentThread() == helper->thread()) {
        helper->slotNoParams();
    } else {
        QMetaObject::invokeMethod(helper, "slotNoParams", Qt::BlockingQueuedConnection);
    }
}

void cancelLoginDialog(utilities::ICredentialsRetriever* retriever)
{
    if (LoginDialogHelper* helper = openPrompts().value(retriever)) {
        helper->cancel();
    }
}

#include "logindialoghelper.moc"
