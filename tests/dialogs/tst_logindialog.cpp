/*
 * Tests the login dialog on its own and through runLoginDialogHelper. Each test calls whenModal
 * before the blocking exec or helper call. The poll this starts finds the dialog once it is modal,
 * then types into its line edits and presses its buttons by object name. The cases cover: the
 * values returned for each button; the hidden password; the host and realm rows; a test HTTP
 * server that asks for a login through a Downloader; retranslation; the helper on the GUI thread
 * and on a worker thread; cancelLoginDialog; and exiting the application while the dialog is open.
 */
#include "common/download/downloader.h"
#include "common/utilities/authentication_helper.h"
#include "dialogs/logindialog.h"
#include "dialogs/logindialoghelper.h"
#include "support/httptestserver.h"
#include "support/recordingobserver.h"
#include "support/testmain.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <functional>

namespace {

// Answers the next modal dialog once it is shown.
void pollForModal(const std::function<void(QDialog*)>& answer)
{
    // Runs the answer once, on the first poll that finds a modal QDialog. Until then it re-arms
    // itself every 10 ms.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        answer(dialog);
    } else {
        QTimer::singleShot(10, [answer] { pollForModal(answer); });
    }
}

void whenModal(std::function<void(QDialog*)> answer)
{
    // The zero-delay start means the first check runs only once the caller's blocking call is
    // spinning the event loop.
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

// A label's text as the user reads it: a text taken for markup loses its tags.
QString shownText(const QLabel* label)
{
    // The same test QLabel makes for rich text. If the realm "<b>Staff</b> &amp; <i>guests</i>"
    // were taken as markup, it would read "Staff & guests" and fail the expected row.
    const bool markup = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return markup ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// What the dialog says of who asks: the visible rows, caption and value.
QStringList askingRows(QDialog* dialog)
{
    // A missing label pair yields "(no lblHost)" or "(no lblRealm)", so a renamed widget fails
    // loudly. A hidden value row is left out.
    QStringList rows;
    for (const auto& row :
         {std::make_pair("labelHost", "lblHost"), std::make_pair("labelRealm", "lblRealm")}) {
        auto* caption = dialog->findChild<QLabel*>(row.first);
        auto* value = dialog->findChild<QLabel*>(row.second);
        if (!caption || !value) {
            rows << QStringLiteral("(no %1)").arg(row.second);
        } else if (value->isVisibleTo(dialog)) {
            rows << shownText(caption) + ' ' + shownText(value);
        }
    }
    return rows;
}

// Asks the user as the program's download task does, with the login dialog.
class PromptingObserver : public RecordingObserver
{
public:
    void onAuthenticationRequired(utilities::ICredentialsRetriever* retriever) override
    {
        // Counted so a test can tell how many times the download asked.
        ++prompts;
        runLoginDialogHelper(retriever);
    }
};

class MarkingTranslator : public QTranslator
{
public:
    // Reports itself non-empty so it is consulted. The null string it returns for other contexts
    // makes those texts fall back to their source text.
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
    void namesWhoAsks_data();
    void namesWhoAsks();
    void serverPromptNamesSiteAndRealm();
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
    // A button of 0 means the window is closed instead of a button being pressed.
    QTest::newRow("OK with nothing typed")
        << ""
        << "" << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << ""
        << "";
    QTest::newRow("blanks kept") << " bob "
                                 << "  pass word " << int(QDialogButtonBox::Ok)
                                 << int(QDialog::Accepted) << " bob "
                                 << "  pass word ";
    // Rejecting discards what was typed: both values come back empty.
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
    // exec() below blocks, so the answer must be scheduled first.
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

void TestLoginDialog::namesWhoAsks_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("server") << "files.example"
                            << "Archive" << false
                            << QStringList{"Site: files.example", "Realm: Archive"};
    // A proxy is named by its own caption, and an empty realm hides the realm row.
    QTest::newRow("proxy") << "127.0.0.1"
                           << "" << true << QStringList{"Proxy: 127.0.0.1"};
    // The server's own text, shown as it is.
    QTest::newRow("markup in the realm")
        << "127.0.0.1"
        << "<b>Staff</b> &amp; <i>guests</i>" << false
        << QStringList{"Site: 127.0.0.1", "Realm: <b>Staff</b> &amp; <i>guests</i>"};
    // With neither host nor realm given, no row is visible.
    QTest::newRow("nobody known") << ""
                                  << "" << false << QStringList();
}

void TestLoginDialog::namesWhoAsks()
{
    QFETCH(QString, host);
    QFETCH(QString, realm);
    QFETCH(bool, proxy);
    LoginDialog dialog(nullptr);
    dialog.setRequest(host, realm, proxy);
    QTEST(askingRows(&dialog), "rows");
}

// A server that asks for a login: the prompt names the site and the realm it gave, and the
// answer reaches the server.
void TestLoginDialog::serverPromptNamesSiteAndRealm()
{
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute route;
    // The route serves 3000 bytes only after the user "gina" logs in with "pw". Its realm holds
    // markup, to check that the prompt shows it literally.
    route.body = dravik_test::patternBytes(3000);
    route.user = "gina";
    route.password = "pw";
    route.realm = "Members <b>only</b>";
    server.setRoute("/private.bin", route);
    QTemporaryDir folder;
    QNetworkAccessManager manager;
    QObject owner;
    PromptingObserver observer;
    download::Downloader<download::speed_limitable_tag, 1> downloader(&owner);
    downloader.setObserver(&observer);
    QVERIFY(downloader.setSaveFolder(folder.path()));

    QStringList rows;
    whenModal([&rows](QDialog* shown) {
        rows = askingRows(shown);
        type(shown, "gina", "pw");
        press(shown, QDialogButtonBox::Ok);
    });
    downloader.Start(server.url("/private.bin"), &manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 20000);
    // One prompt is enough because the right credentials are given the first time.
    QCOMPARE(observer.prompts, 1);
    QCOMPARE(observer.finished, 1);
    QCOMPARE(rows, (QStringList{"Site: 127.0.0.1", "Realm: Members <b>only</b>"}));
}

void TestLoginDialog::followsLanguageChange()
{
    LoginDialog dialog(nullptr);
    dialog.show();
    MarkingTranslator translator;
    // Installing a translator sends a LanguageChange event, so the QTRY waits for the dialog to
    // retranslate.
    QCoreApplication::installTranslator(&translator);
    QTRY_COMPARE(dialog.windowTitle(), QString("[x] Authentication required"));
    QCOMPARE(dialog.findChild<QLabel*>("label_3")->text(), QString("[x] Login"));
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("[x] Password"));
    QVERIFY(dialog.findChild<QLabel*>("label_2")->text().startsWith("[x] This network resource"));
    QCoreApplication::removeTranslator(&translator);
    // Removing the translator must also bring back the source texts.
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
    // The helper has to reach the GUI thread to show the dialog. returned proves the worker stays
    // blocked until the dialog is answered.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        runLoginDialogHelper(&retriever);
        returned = true; // only after the answer
    }));
    whenModal([&](QDialog* shown) {
        // QVERIFY here only returns from the answer. The test itself fails later, on returned or
        // on the values.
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
        // Cancelled from outside while text is typed: the typed text must not reach the retriever.
        cancelLoginDialog(&retriever); // the download went away
    });
    runLoginDialogHelper(&retriever);
    QCOMPARE(retriever.user, QString());
    QCOMPARE(retriever.password, QString());
    // The QTRY waits until the cancelled dialog is no longer the active modal widget, or no
    // top-level widget is left.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                !qobject_cast<LoginDialog*>(QApplication::activeModalWidget()));
}

void TestLoginDialog::quitWhileOpen()
{
    utilities::CredentialsRetriever retriever;
    // A value set in advance, so that the check below proves the helper clears it.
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
