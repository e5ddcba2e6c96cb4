#include "common/utilities/authentication_helper.h"
#include "dialogs/logindialog.h"
#include "dialogs/logindialoghelper.h"
#include "support/testmain.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <functional>

namespace {

// Answers the next modal dialog once it is shown.
void pollForModal(const std::function<void(QDialog*)>& answer)
{
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        answer(dialog);
    } else {
        QTimer::singleShot(10, [answer] { pollForModal(answer); });
    }
}

void whenModal(std::function<void(QDialog*)> answer)
{
    QTimer::singleShot(0, [answer] { pollForModal(answer); });
}

void type(QDialog* dialog, const QString& login, const QString& password)
{
    dialog->findChild<QLineEdit*>("editLogin")->setText(login);
    dialog->findChild<QLineEdit*>("editPassword")->setText(password);
}

void press(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
}

class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        return QByteArray(context) == "LoginDialog" ? "[x] " + QString::fromUtf8(sourceText)
                                                    : QString();
    }
};

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void passwordIsHidden();
    void followsLanguageChange();
    void helperOnGuiThread();
    void helperFromAnotherThread();
    void cancelledPromptAnswersEmpty();
    void quitWhileOpen(); // last: it ends the application's event loops
};

void TestLoginDialog::answers_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expectedLogin");
    QTest::addColumn<QString>("expectedPassword");
    QTest::newRow("OK with nothing typed")
        << ""
        << "" << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << ""
        << "";
    QTest::newRow("blanks kept") << " bob "
                                 << "  pass word " << int(QDialogButtonBox::Ok)
                                 << int(QDialog::Accepted) << " bob "
                                 << "  pass word ";
    QTest::newRow("cancel after typing")
        << "bob"
        << "pw" << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected) << ""
        << "";
    QTest::newRow("window closed") << "bob"
                                   << "pw" << 0 << int(QDialog::Rejected) << ""
                                   << "";
}

void TestLoginDialog::answers()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(int, button);
    LoginDialog dialog(nullptr);
    whenModal([&](QDialog* shown) {
        type(shown, login, password);
        if (button) {
            press(shown, QDialogButtonBox::StandardButton(button));
        } else {
            shown->close();
        }
    });
    QTEST(dialog.exec(), "result");
    QTEST(dialog.login(), "expectedLogin");
    QTEST(dialog.password(), "expectedPassword");
}

void TestLoginDialog::passwordIsHidden()
{
    LoginDialog dialog(nullptr);
    QCOMPARE(dialog.findChild<QLineEdit*>("editPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.findChild<QLineEdit*>("editLogin")->text(), QString());
    QCOMPARE(dialog.windowTitle(), QString("Authentication required"));
}

void TestLoginDialog::followsLanguageChange()
{
    LoginDialog dialog(nullptr);
    dialog.show();
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QTRY_COMPARE(dialog.windowTitle(), QString("[x] Authentication required"));
    QCOMPARE(dialog.findChild<QLabel*>("label_3")->text(), QString("[x] Login"));
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("[x] Password"));
    QVERIFY(dialog.findChild<QLabel*>("label_2")->text().startsWith("[x] This network resource"));
    QCoreApplication::removeTranslator(&translator);
    QTRY_COMPARE(dialog.windowTitle(), QString("Authentication required"));
}

void TestLoginDialog::helperOnGuiThread()
{
    utilities::CredentialsRetriever retriever;
    whenModal([](QDialog* shown) {
        type(shown, "carol", "pw 1");
        press(shown, QDialogButtonBox::Ok);
    });
    runLoginDialogHelper(&retriever);
    QCOMPARE(retriever.user, QString("carol"));
    QCOMPARE(retriever.password, QString("pw 1"));
}

void TestLoginDialog::helperFromAnotherThread()
{
    utilities::CredentialsRetriever retriever;
    bool returned = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        runLoginDialogHelper(&retriever);
        returned = true; // only after the answer
    }));
    whenModal([&](QDialog* shown) {
        QVERIFY(!returned);
        type(shown, "dave", "secret");
        press(shown, QDialogButtonBox::Ok);
    });
    worker->start();
    QTRY_VERIFY(worker->isFinished());
    QVERIFY(returned);
    QCOMPARE(retriever.user, QString("dave"));
    QCOMPARE(retriever.password, QString("secret"));
}

void TestLoginDialog::cancelledPromptAnswersEmpty()
{
    utilities::CredentialsRetriever retriever;
    whenModal([&](QDialog* shown) {
        type(shown, "erin", "typed");
        cancelLoginDialog(&retriever); // the download went away
    });
    runLoginDialogHelper(&retriever);
    QCOMPARE(retriever.user, QString());
    QCOMPARE(retriever.password, QString());
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                !qobject_cast<LoginDialog*>(QApplication::activeModalWidget()));
}

void TestLoginDialog::quitWhileOpen()
{
    utilities::CredentialsRetriever retriever;
    retriever.user = "stale";
    whenModal([](QDialog* shown) {
        type(shown, "frank", "typed");
        QCoreApplication::exit(0); // the user quits from the tray
    });
    runLoginDialogHelper(&retriever); // returns instead of waiting for an answer
    QCOMPARE(retriever.user, QString());
    QCOMPARE(retriever.password, QString());
}

DRAVIK_TEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
