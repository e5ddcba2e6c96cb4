/*
 * Shows a credentials prompt naming who asks, and copies the typed login and password out only
 * when the button box reports acceptance.
 */
#include "dialogs/logindialog.h"

#include "ui_logindialog.h"

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), ui(new Ui::LoginDialog)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    // Runs with empty host and realm, so both rows start hidden.
    showRequest();
}

LoginDialog::~LoginDialog()
{
    delete ui;
}

void LoginDialog::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi resets the labels from the form, so the request is shown again over them.
        ui->retranslateUi(this);
        showRequest();
    }
}

void LoginDialog::setRequest(const QString& host, const QString& realm, bool proxy)
{
    m_host = host;
    m_realm = realm;
    m_proxy = proxy;
    showRequest();
}

void LoginDialog::showRequest()
{
    ui->labelHost->setText(m_proxy ? tr("Proxy:") : tr("Site:"));
    ui->lblHost->setText(m_host);
    ui->lblRealm->setText(m_realm);
    for (QWidget* row : {ui->labelHost, ui->lblHost}) {
        row->setVisible(!m_host.isEmpty());
    }
    for (QWidget* row : {ui->labelRealm, ui->lblRealm}) {
        row->setVisible(!m_realm.isEmpty());
    }
}

void LoginDialog::on_buttonBox_accepted()
{
    m_login = ui->editLogin->text();
    m_password = ui->editPassword->text();
}
