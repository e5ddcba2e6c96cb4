#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class LoginDialog;
} // namespace Ui

// Asks for a login and a password; knows nothing of networking. The texts are kept only when the
// user confirms, exactly as typed.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    QString login() const { return m_login; }
    QString password() const { return m_password; }

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_buttonBox_accepted();

private:
    QString m_login;
    QString m_password;
    Ui::LoginDialog* ui;
};
