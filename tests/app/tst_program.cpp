// The real program in child processes under a virtual X server with a tray host (trayer), and
// offscreen: the window, later starts handing over files and links, starting in the background,
// and the ways out (the tray's Exit and SIGTERM, also during a start-up dialog or a magnet's
// add-torrent question), each of which must save the download list.
#include "privatesessionbus.h"
#include "support/httptestserver.h"
#include "support/programrun.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"
#include "support/xdesktop.h"
#include "support/xvfbrun.h"
#include "torrentfixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

using dravik_test::ProgramHome;
using dravik_test::ProgramRun;
using dravik_test::toolOutput;
using dravik_test::trayIcon;
using dravik_test::withoutDefaultApplicationQuestions;
using dravik_test::xdotool;

namespace {

const QString kTitle = QStringLiteral("Dravik BitTorrent Client");

// The program's viewable top-level windows with its title, as the X server has them.
QList<QSize> viewableWindows()
{
    QList<QSize> sizes;
    const QStringList ids =
        toolOutput("xdotool", {"search", "--onlyvisible", "--name", "^" + kTitle + "$"})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString info = toolOutput("xwininfo", {"-id", id});
        const QRegularExpressionMatch width = QRegularExpression("Width: (\\d+)").match(info);
        const QRegularExpressionMatch height = QRegularExpression("Height: (\\d+)").match(info);
        if (info.contains("IsViewable") && width.hasMatch() && height.hasMatch()) {
            sizes << QSize(width.captured(1).toInt(), height.captured(1).toInt());
        }
    }
    return sizes;
}

bool mainWindowViewable()
{
    const QList<QSize> sizes = viewableWindows();
    return std::any_of(sizes.begin(), sizes.end(),
                       [](const QSize& size) { return size.width() >= 680; });
}

// The X window of the open add-torrent question, empty while none is shown.
QString addTorrentQuestion()
{
    return dravik_test::viewableWindow("Add New Torrent");
}

// Return into a dialog. The dialog closes on the key press, and a release sent to it may find
// its window gone: the key is let go as well, or the X server keeps it pressed and repeats it
// into whatever window comes next.
bool pressReturn(const QString& window)
{
    const bool pressed = xdotool({"keydown", "--window", window, "Return"});
    return xdotool({"keyup", "Return"}) && pressed;
}

// The X window of the program's open add-links dialog, empty while none is shown.
QString addLinksDialog()
{
    return dravik_test::viewableWindow("Add Links");
}

// Exit from the tray icon's menu, with a real right click; the menu's last entry is Exit.
void exitFromTheTray()
{
    dravik_test::chooseFromTrayMenu({"Up", "Return"});
}

// Ends the program as a logout does (SIGTERM) or as the user does (the tray's Exit).
void quit(ProgramRun& program, bool fromTheTray)
{
    if (fromTheTray) {
        exitFromTheTray();
    } else {
        program.signal(SIGTERM);
    }
}

QString modelState(const ProgramHome& home)
{
    return QString::fromUtf8(dravik_test::readFile(home.modelStateFile()));
}

QString stored(const ProgramHome& home, const QString& link, const QString& attribute)
{
    return home.storedAttribute(link, attribute);
}

QString torrentsFolder(const ProgramHome& home)
{
    return home.path() + "/.local/share/Dravik/Dravik/torrents/";
}

// SIGTERM ends the program as Exit does: the list is saved, the exit code is 0.
void terminateNormally(ProgramRun& program)
{
    program.signal(SIGTERM);
    QVERIFY(program.waitForExit());
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    QVERIFY(program.standardError().contains("MainWindow::prepareToExit"));
    QVERIFY(program.standardError().contains("End Dravik"));
}

QProcessEnvironment offscreen(const ProgramHome& home)
{
    QProcessEnvironment environment = home.environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First, on an X server no other start has used yet: after the other starts its question
    // has been seen not to come up at all under load.
    void trayExitDuringTheFirewallQuestion();
    void windowAppearsAndSigtermSaves();
    void laterStartFromAnotherFolderAddsItsTorrent();
    void laterStartWithAMagnetRestoresTheHiddenWindow();
    void autorunWithAStoredMaximisedWindow();
    void quitWhileTheLinksDialogIsOpen_data();
    void quitWhileTheLinksDialogIsOpen();
    void quitWhileTheMagnetQuestionIsOpen_data();
    void quitWhileTheMagnetQuestionIsOpen();
    void trayExitWhileTorrentDetailsAreOpen();
    void quitKey_data();
    void quitKey();
    void offscreenStarts();

private:
    dravik_test::TrayHost m_trayHost;
};

void TestProgram::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(m_trayHost.start(), "trayer is not installed, or no tray came up");
}

void TestProgram::windowAppearsAndSigtermSaves()
{
    ProgramHome home;
    ProgramRun program({}, QString(), home.environment());
    QVERIFY2(program.waitForStandardError("MainWindow::startUp: window shown"),
             qPrintable(program.standardError()));
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowViewable(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().isValid(), 15000);
    QVERIFY(!QFile::exists(home.modelStateFile()));
    terminateNormally(program);
    QVERIFY(QFile::exists(home.modelStateFile()));
}

void TestProgram::laterStartFromAnotherFolderAddsItsTorrent()
{
    ProgramHome home;
    const QString elsewhere = home.path() + "/elsewhere";
    QDir().mkpath(elsewhere);
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(elsewhere, "content.bin", {}, true, 64 * 1024);
    QVERIFY(QFile::rename(torrent.torrentPath, elsewhere + "/x.torrent"));
    // The running instance's own folder holds a file of the same name that must not be taken.
    QVERIFY(QFile::copy(elsewhere + "/x.torrent", home.path() + "/x.torrent"));

    // In the background: the torrent brings the window back with its question over it.
    ProgramRun running({"-autorun"}, QString(), home.environment(), home.path());
    QVERIFY(running.waitForStandardError("MainWindow::startUp: window hidden"));
    QVERIFY(!mainWindowViewable());
    ProgramRun later({"x.torrent"}, QString(), home.environment(), elsewhere);
    QVERIFY(later.waitForExit());
    // Not stored yet: the torrent waits for the answer to its question.
    QCOMPARE(later.process().exitCode(), 4);
    QVERIFY(later.standardError().contains("Another application is running; exiting ..."));
    QVERIFY(later.standardError().contains("the links wait for an answer"));

    QString question;
    QTRY_VERIFY_WITH_TIMEOUT(!(question = addTorrentQuestion()).isEmpty() && mainWindowViewable(),
                             15000);
    QVERIFY(!modelState(home).contains("x.torrent"));
    QVERIFY(pressReturn(question));
    QTRY_VERIFY_WITH_TIMEOUT(addTorrentQuestion().isEmpty(), 15000);

    QTRY_VERIFY_WITH_TIMEOUT(modelState(home).contains(elsewhere + "/x.torrent"), 15000);
    QVERIFY(!modelState(home).contains(home.path() + "/x.torrent"));
    terminateNormally(running);
    QVERIFY(modelState(home).contains(torrent.hex().left(8)) ||
            modelState(home).contains(elsewhere + "/x.torrent"));
}

void TestProgram::laterStartWithAMagnetRestoresTheHiddenWindow()
{
    ProgramHome home;
    ProgramRun running({"-autorun"}, QString(), home.environment());
    QVERIFY2(running.waitForStandardError("MainWindow::startUp: window hidden"),
             qPrintable(running.standardError()));
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().isValid(), 15000);
    QVERIFY(!mainWindowViewable());

    const QString magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=m";
    ProgramRun later({magnet}, QString(), home.environment());
    QVERIFY(later.waitForExit());
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowViewable(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(modelState(home).contains("0123456789abcdef0123456789abcdef01234567"),
                             15000);
    terminateNormally(running);
}

void TestProgram::autorunWithAStoredMaximisedWindow()
{
    ProgramHome home;
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue("mainwindow/maximized", true);
    }
    ProgramRun running({"-autorun", "http://127.0.0.1:9/not-opened.bin"}, QString(),
                       home.environment());
    QVERIFY2(running.waitForStandardError("MainWindow::startUp: window maximized"),
             qPrintable(running.standardError()));
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowViewable(), 15000);
    terminateNormally(running);
    // "-autorun" opens none of the arguments.
    QVERIFY(!modelState(home).contains("not-opened.bin"));
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QVERIFY(settings.value("mainwindow/maximized").toBool());
}

void TestProgram::trayExitDuringTheFirewallQuestion()
{
    ProgramHome home;
    // The default-application questions come first otherwise.
    withoutDefaultApplicationQuestions(home);
    const QString program = QFileInfo(dravik_test::TestEnvironment::executable())
                                .dir()
                                .filePath("dravik_emulated_firewall");
    // The question is up: a small window beside the main one. On a loaded machine it has been
    // seen not to come up at all within the wait (the X server never got its window); such a
    // start is ended and made again, up to three times, so the exit below is always tried
    // during the question.
    std::unique_ptr<ProgramRun> started;
    for (int attempt = 0; attempt < 3; ++attempt) {
        started = std::make_unique<ProgramRun>(QStringList{"http://127.0.0.1:9/queued.bin"},
                                               program, home.environment());
        QVERIFY2(started->waitForStandardError("MainWindow::startUp: window shown"),
                 qPrintable(started->standardError()));
        QDeadlineTimer deadline(15000);
        while (viewableWindows().size() != 2 && !deadline.hasExpired()) {
            QTest::qWait(100);
        }
        if (viewableWindows().size() == 2) {
            break;
        }
        qWarning("the firewall question did not come up; starting again");
        started->signal(SIGKILL);
        QVERIFY(started->waitForExit());
    }
    ProgramRun& running = *started;
    QCOMPARE(viewableWindows().size(), 2);
    exitFromTheTray();

    QVERIFY2(running.waitForExit(), qPrintable(running.standardError()));
    QCOMPARE(running.process().exitCode(), 0);
    QVERIFY(running.standardError().contains("MainWindow::prepareToExit"));
    QVERIFY(modelState(home).contains("queued.bin"));
}

void TestProgram::quitWhileTheLinksDialogIsOpen_data()
{
    QTest::addColumn<bool>("fromTheTray");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("tray Exit") << true;
}

// The first start's own links come with their dialog: a quit then ends the program, saved.
void TestProgram::quitWhileTheLinksDialogIsOpen()
{
    QFETCH(bool, fromTheTray);
    ProgramHome home;
    withoutDefaultApplicationQuestions(home);
    ProgramRun running({"http://127.0.0.1:9/one.bin", "http://127.0.0.1:9/two.bin"}, QString(),
                       home.environment());
    QTRY_VERIFY2_WITH_TIMEOUT(!addLinksDialog().isEmpty(), qPrintable(running.standardError()),
                              15000);
    quit(running, fromTheTray);
    QVERIFY2(running.waitForExit(), qPrintable(running.standardError()));
    QCOMPARE(running.process().exitCode(), 0);
    QVERIFY(running.standardError().contains("MainWindow::prepareToExit"));
    QVERIFY(QFile::exists(home.modelStateFile()));
    QVERIFY(!modelState(home).contains("one.bin"));
}

void TestProgram::quitWhileTheMagnetQuestionIsOpen_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: Exit from the tray icon's menu
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("tray Exit") << 0;
    QTest::newRow("SIGKILL") << SIGKILL;
}

// Quitting is no answer to the add-torrent question of a magnet: the item stays, paused, and the
// next start asks again. So does a program killed meanwhile. The question leaves the tray menu
// usable.
void TestProgram::quitWhileTheMagnetQuestionIsOpen()
{
    QFETCH(int, signalNumber);
    ProgramHome home;
    withoutDefaultApplicationQuestions(home);
    const QString downloads = home.path() + "/downloads";
    QVERIFY(QDir().mkpath(downloads));
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue("VideoFolder", downloads);
    }
    dravik_test::SeedPeer seed;
    const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
        home.path() + "/seed", "asked", {{"a.bin", 200000}, {"b.bin", 1000}}, false);
    seed.seed(made);
    const QString magnet = made.magnet() + "&x.pe=127.0.0.1:" + QString::number(seed.port());

    ProgramRun first({magnet}, QString(), home.environment());
    QTRY_VERIFY2_WITH_TIMEOUT(!addTorrentQuestion().isEmpty(), qPrintable(first.standardError()),
                              30000);
    if (signalNumber) {
        first.signal(signalNumber);
    } else {
        exitFromTheTray();
    }
    QVERIFY2(first.waitForExit(), qPrintable(first.standardError()));
    if (signalNumber != SIGKILL) {
        QCOMPARE(first.process().exitCode(), 0);
        QVERIFY(first.standardError().contains("MainWindow::prepareToExit"));
        QCOMPARE(stored(home, magnet, "status"), QStringLiteral("ePAUSED"));
    } else {
        QVERIFY(!stored(home, magnet, "status").isEmpty());
    }
    QCOMPARE(stored(home, magnet, "downloadType"), QStringLiteral("MagnetLink"));
    QVERIFY(QFile::exists(torrentsFolder(home) + made.hex() + ".torrent"));
    QVERIFY(!QFileInfo::exists(downloads + "/asked"));

    // Asked again, the download waiting paused; accepted, the torrent downloads (a killed
    // program kept no resume data, which knows the seed: there it is only seen to start).
    ProgramRun second({}, QString(), home.environment());
    QString question;
    QTRY_VERIFY2_WITH_TIMEOUT(!(question = addTorrentQuestion()).isEmpty(),
                              qPrintable(second.standardError()), 30000);
    QVERIFY(!QFileInfo::exists(downloads + "/asked"));
    QVERIFY(pressReturn(question));
    if (signalNumber != SIGKILL) {
        QTRY_VERIFY_WITH_TIMEOUT(dravik_test::sameContent(made, downloads), 30000);
    }
    terminateNormally(second);
    QCOMPARE(stored(home, magnet, "downloadType"), QStringLiteral("TorrentFile"));
    QVERIFY(stored(home, magnet, "status") != QStringLiteral("ePAUSED"));
}

// The details window, which a user may leave open for long, leaves the tray menu usable: Exit
// from it ends the program, saved.
void TestProgram::trayExitWhileTorrentDetailsAreOpen()
{
    ProgramHome home;
    withoutDefaultApplicationQuestions(home);
    const QString downloads = home.path() + "/downloads";
    QVERIFY(QDir().mkpath(downloads));
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue("VideoFolder", downloads);
        settings.setValue("ShowAddTorrentDialog", false);
    }
    // Its data in place: the torrent seeds.
    const dravik_test::MadeTorrent made =
        dravik_test::makeTorrent(downloads, "looked-at", {{"a.bin", 1000}}, false);
    ProgramRun running({made.torrentPath}, QString(), home.environment());
    QString window;
    QTRY_VERIFY2_WITH_TIMEOUT(!(window = dravik_test::viewableWindow(kTitle)).isEmpty() &&
                                  !stored(home, made.torrentPath, "status").isEmpty(),
                              qPrintable(running.standardError()), 30000);
    QVERIFY2(!dravik_test::openDetailsOfTheFirstRow(window).isEmpty(),
             qPrintable(running.standardError()));
    exitFromTheTray();
    QVERIFY2(running.waitForExit(), qPrintable(running.standardError()));
    QCOMPARE(running.process().exitCode(), 0);
    QVERIFY(running.standardError().contains("MainWindow::prepareToExit"));
    QVERIFY(!stored(home, made.torrentPath, "status").isEmpty());
}

void TestProgram::quitKey_data()
{
    QTest::addColumn<bool>("inTheTrayMenu");
    QTest::addColumn<bool>("plainDownload");
    QTest::newRow("window") << false << false;
    QTest::newRow("tray menu") << true << false;
    QTest::newRow("window, a plain download") << false << true;
}

// The key the tray's Exit shows ends the program from the window and from the open tray menu,
// saved, after the exit question where Exit asks it.
void TestProgram::quitKey()
{
    QFETCH(bool, inTheTrayMenu);
    QFETCH(bool, plainDownload);
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute stalled;
    stalled.body = QByteArray(1 << 20, 'x');
    stalled.stall = true;
    server.setRoute("/stalled.bin", stalled);
    ProgramHome home;
    withoutDefaultApplicationQuestions(home);
    const QStringList links =
        plainDownload ? QStringList{server.url("/stalled.bin").toString()} : QStringList();
    ProgramRun running(links, QString(), home.environment());
    QString window;
    QTRY_VERIFY2_WITH_TIMEOUT(!(window = dravik_test::viewableWindow(kTitle)).isEmpty(),
                              qPrintable(running.standardError()), 15000);
    if (plainDownload) {
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/stalled.bin").isEmpty(), 15000);
    }

    if (inTheTrayMenu) {
        dravik_test::chooseFromTrayMenu({"ctrl+q"});
    } else {
        QVERIFY(xdotool({"windowfocus", "--sync", window}));
        QVERIFY(xdotool({"key", "ctrl+q"}));
    }
    if (plainDownload) {
        QTRY_VERIFY2_WITH_TIMEOUT(viewableWindows().size() == 2,
                                  qPrintable(running.standardError()), 15000);
        QVERIFY(xdotool({"key", "alt+y"}));
    }
    QVERIFY2(running.waitForExit(), qPrintable(running.standardError()));
    QCOMPARE(running.process().exitCode(), 0);
    QVERIFY(running.standardError().contains("MainWindow::prepareToExit"));
    QCOMPARE(modelState(home).contains("stalled.bin"), plainDownload);
}

void TestProgram::offscreenStarts()
{
    ProgramHome home;
    {
        ProgramRun first({}, QString(), offscreen(home));
        QVERIFY2(first.waitForStandardError("MainWindow::startUp: window shown"),
                 qPrintable(first.standardError()));
        terminateNormally(first);
    }
    // No tray without an X server: a start in the background keeps the window on the task bar.
    ProgramRun autorun({"-autorun"}, QString(), offscreen(home));
    QVERIFY2(autorun.waitForStandardError("MainWindow::startUp: window minimized"),
             qPrintable(autorun.standardError()));
    terminateNormally(autorun);
}

int main(int argc, char** argv)
{
    dravik_test::runUnderOwnXServer(argc, argv);
    dravik_test::TestEnvironment environment;
    // A bus without a StatusNotifier host: the programs use the XEmbed tray.
    dravik_test::PrivateSessionBus bus;
    QApplication app(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"
