#include "dialogs/logindialog.h"

#include "ui_logindialog.h"

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), ui(new Ui::LoginDialog)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
}

LoginDialog::~LoginDialog()
{
    delete ui;
}

void LoginDialog::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
    }
}

void LoginDialog::on_buttonBox_accepted()
{
    m_login = ui->editLogin->text();
    m_password = ui->editPassword->text();
}
