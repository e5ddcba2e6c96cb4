#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class LoginDialog;
} // namespace Ui

// Asks for a login and a password; knows nothing of networking. The texts are kept only when the
// user confirms, exactly as typed. It names the site (or the proxy) that asks and the realm it
// gives, as plain text: both come from the network.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    QString login() const { return m_login; }
    QString password() const { return m_password; }

    // Who asks; an empty host or realm leaves its row out.
    void setRequest(const QString& host, const QString& realm, bool proxy);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_buttonBox_accepted();

private:
    void showRequest();

    QString m_host;
    QString m_realm;
    bool m_proxy = false;
    QString m_login;
    QString m_password;
    Ui::LoginDialog* ui;
};
