// The real program killed (SIGKILL) a few seconds after a change of its list, under a virtual X
// server with a tray host: a download that finished, one that failed, one the user paused and a
// torrent whose files the user moved. The change is on disk by then, and the next start shows
// it. Against nginx, a slow test server, and a torrent whose data lies on disk. And killed right
// after later starts handed it their links: every start that exited 0 finds its link after the
// restart.
#include "support/externalserver.h"
#include "support/httptestserver.h"
#include "support/programrun.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"
#include "support/xdesktop.h"
#include "support/xvfbrun.h"
#include "torrentfixture.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using dravik_test::ProgramHome;
using dravik_test::ProgramRun;
using dravik_test::viewableWindow;
using dravik_test::xdotool;

namespace {

const int kStoredWithinMs = 5000;
const int kTimeout = 30000;

// "Pause All Downloads" from the tray icon's menu: it ends with Pause All, a separator and Exit.
void pauseAllFromTheTray()
{
    dravik_test::chooseFromTrayMenu({"Up", "Up", "Return"});
}

// The program's settings for these tests: downloads into `downloads`, no start-up questions.
void prepare(const ProgramHome& home, const QString& downloads)
{
    QVERIFY(QDir().mkpath(downloads));
    dravik_test::withoutDefaultApplicationQuestions(home);
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue("VideoFolder", downloads);
    settings.setValue("ShowAddTorrentDialog", false);
}

// The change has reached the list on disk within a few seconds, nobody having asked for a save;
// then the program dies without a chance to save again.
void killOnceStored(ProgramRun& program, const std::function<bool()>& isStored)
{
    QTRY_VERIFY2_WITH_TIMEOUT(isStored(), qPrintable(program.standardError()), kStoredWithinMs);
    program.signal(SIGKILL);
    QVERIFY(program.waitForExit());
}

// A start of the program that shows its list and quits normally, saving it.
void startAndQuit(const ProgramHome& home, const std::function<bool()>& shown = {})
{
    ProgramRun again({}, QString(), home.environment());
    QVERIFY2(again.waitForStandardError("MainWindow::startUp: window shown"),
             qPrintable(again.standardError()));
    if (shown) {
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(again.standardError()), kTimeout);
    }
    again.signal(SIGTERM);
    QVERIFY(again.waitForExit());
    QCOMPARE(again.process().exitCode(), 0);
}

int requestsInLog(const dravik_test::NginxServer& nginx, const QString& path)
{
    return QString::fromUtf8(dravik_test::readFile(nginx.folder() + "/access.log"))
        .count("GET " + path + " ");
}

} // namespace

class TestProgramKilled : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void finishedDownload();
    void failedDownload();
    void pausedDownload();
    void movedTorrent();
    void handedOverLinksSurviveAKill_data();
    void handedOverLinksSurviveAKill();

private:
    dravik_test::TrayHost m_trayHost;
};

void TestProgramKilled::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(m_trayHost.start(), "trayer is not installed, or no tray came up");
}

// Not fetched again: the next start lists it finished, its one file in the folder, and removes
// the record the killed program left beside it.
void TestProgramKilled::finishedDownload()
{
    const QString site = dravik_test::TestEnvironment::root() + "/finished-site";
    const QByteArray payload = dravik_test::patternBytes(512 * 1024);
    QVERIFY(QDir().mkpath(site + "/files"));
    QVERIFY(dravik_test::writeFile(site + "/files/done.bin", payload));
    dravik_test::NginxServer nginx(site);
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    const QString link = nginx.url("/files/done.bin").toString();
    ProgramHome home;
    const QString downloads = home.path() + "/downloads";
    prepare(home, downloads);

    ProgramRun first({link}, QString(), home.environment());
    QTRY_VERIFY2_WITH_TIMEOUT(dravik_test::readFile(downloads + "/done.bin") == payload,
                              qPrintable(first.standardError()), kTimeout);
    killOnceStored(first, [&] { return home.storedAttribute(link, "status") == "eFINISHED"; });
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(home.storedAttribute(link, "sizeCurrDownl"), QString::number(payload.size()));
    // Killed before the program removed the file's record, which waits for a second store.
    const QString record = downloads + "/.done.bin.dravik";
    QVERIFY2(QFile::exists(record), "killed too late: the record had gone already");

    startAndQuit(home);
    QCOMPARE(home.storedAttribute(link, "status"), QStringLiteral("eFINISHED"));
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList{"done.bin"});
    QCOMPARE(dravik_test::readFile(downloads + "/done.bin"), payload);
    QCOMPARE(requestsInLog(nginx, "/files/done.bin"), 1);
}

// Not tried again: the next start lists it failed, with why.
void TestProgramKilled::failedDownload()
{
    const QString site = dravik_test::TestEnvironment::root() + "/failed-site";
    QVERIFY(QDir().mkpath(site + "/files"));
    dravik_test::NginxServer nginx(site);
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    const QString link = nginx.url("/files/missing.bin").toString();
    ProgramHome home;
    prepare(home, home.path() + "/downloads");

    ProgramRun first({link}, QString(), home.environment());
    killOnceStored(first, [&] { return home.storedAttribute(link, "status") == "eERROR"; });
    if (QTest::currentTestFailed()) {
        return;
    }

    startAndQuit(home);
    QCOMPARE(home.storedAttribute(link, "status"), QStringLiteral("eERROR"));
    QVERIFY(!home.storedAttribute(link, "errorDescription").isEmpty());
    QCOMPARE(requestsInLog(nginx, "/files/missing.bin"), 1);
}

// Not started again: the next start lists it paused, its partial file kept.
void TestProgramKilled::pausedDownload()
{
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute slow;
    slow.body = dravik_test::patternBytes(4 << 20);
    slow.chunkSize = 16 * 1024;
    slow.chunkIntervalMs = 50;
    server.setRoute("/slow.bin", slow);
    const QString link = server.url("/slow.bin").toString();
    ProgramHome home;
    const QString downloads = home.path() + "/downloads";
    prepare(home, downloads);

    ProgramRun first({link}, QString(), home.environment());
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(downloads + "/slow.bin").size() > 0,
                              qPrintable(first.standardError()), kTimeout);
    pauseAllFromTheTray();
    killOnceStored(first, [&] { return home.storedAttribute(link, "status") == "ePAUSED"; });
    if (QTest::currentTestFailed()) {
        return;
    }
    const int requests = server.requestsFor("/slow.bin").size();

    startAndQuit(home);
    QCOMPARE(home.storedAttribute(link, "status"), QStringLiteral("ePAUSED"));
    QCOMPARE(server.requestsFor("/slow.bin").size(), requests);
    QVERIFY(QFileInfo(downloads + "/slow.bin").size() > 0);
    QVERIFY(QFile::exists(downloads + "/.slow.bin.dravik")); // kept for the resume
}

// A torrent whose data lies in the downloads folder, moved elsewhere in its details window: the
// next start seeds it from there.
void TestProgramKilled::movedTorrent()
{
    ProgramHome home;
    const QString downloads = home.path() + "/downloads";
    const QString chosen = home.path() + "/chosen";
    prepare(home, downloads);
    // The data as made stays beside, to compare with.
    const dravik_test::MadeTorrent made =
        dravik_test::makeTorrent(home.path() + "/made", "moved.bin", {}, true, 256 * 1024);
    QVERIFY(QFile::copy(made.contentParent + "/moved.bin", downloads + "/moved.bin"));
    const QString torrent = made.torrentPath;

    ProgramRun first({torrent}, QString(), home.environment());
    QString window;
    QTRY_VERIFY2_WITH_TIMEOUT(!(window = viewableWindow("Dravik BitTorrent Client")).isEmpty() &&
                                  !home.storedAttribute(torrent, "status").isEmpty(),
                              qPrintable(first.standardError()), kTimeout);
    const auto openDetails = [&] {
        QVERIFY2(!dravik_test::openDetailsOfTheFirstRow(window).isEmpty(),
                 qPrintable(first.standardError()));
    };
    // Looked at once and closed with OK: its file priorities are the list's from then on, and a
    // later OK changes none of them.
    openDetails();
    QVERIFY(xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(viewableWindow("Torrent Details").isEmpty(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!home.storedAttribute(torrent, "torrentFilesPriorities").isEmpty(),
                             kStoredWithinMs);
    // The window opens with its folder field focused.
    openDetails();
    QVERIFY(xdotool({"key", "ctrl+a"}));
    QVERIFY(xdotool({"type", chosen}));
    QVERIFY(xdotool({"key", "Return"}));
    QTRY_VERIFY2_WITH_TIMEOUT(dravik_test::sameContent(made, chosen) &&
                                  !QFile::exists(downloads + "/moved.bin"),
                              qPrintable(first.standardError()), kTimeout);
    killOnceStored(first,
                   [&] { return home.storedAttribute(torrent, "torrentSavePath") == chosen; });
    if (QTest::currentTestFailed()) {
        return;
    }

    startAndQuit(home, [&] { return home.storedAttribute(torrent, "status") == "eSEEDING"; });
    QCOMPARE(home.storedAttribute(torrent, "torrentSavePath"), chosen);
    QVERIFY(dravik_test::sameContent(made, chosen));
}

void TestProgramKilled::handedOverLinksSurviveAKill_data()
{
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("killAfterExits"); // of the later starts, that many exited 0
    QTest::addColumn<int>("delayMs");        // then that long before the kill
    QTest::newRow("at once") << 1 << 1 << 0;
    QTest::newRow("0.1 s after") << 1 << 1 << 100;
    QTest::newRow("0.25 s after") << 1 << 1 << 250;
    QTest::newRow("inside a burst") << 30 << 10 << 0;
}

void TestProgramKilled::handedOverLinksSurviveAKill()
{
    QFETCH(int, starts);
    QFETCH(int, killAfterExits);
    QFETCH(int, delayMs);
    ProgramHome home;
    prepare(home, home.path() + "/downloads");
    ProgramRun first({}, QString(), home.environment());
    QVERIFY2(first.waitForStandardError("MainWindow::startUp: window shown"),
             qPrintable(first.standardError()));
    const auto link = [](int i) {
        return QStringLiteral("http://127.0.0.1:9/killed/%1.iso").arg(i);
    };
    std::vector<std::unique_ptr<ProgramRun>> later;
    for (int i = 0; i < starts; ++i) {
        later.push_back(
            std::make_unique<ProgramRun>(QStringList{link(i)}, QString(), home.environment()));
    }
    const auto exitedZero = [&later] {
        return int(std::count_if(later.begin(), later.end(), [](const auto& start) {
            return start->process().state() == QProcess::NotRunning &&
                   start->process().exitStatus() == QProcess::NormalExit &&
                   start->process().exitCode() == 0;
        }));
    };
    QTRY_VERIFY_WITH_TIMEOUT(exitedZero() >= killAfterExits, kTimeout);
    if (delayMs > 0) {
        QTest::qWait(delayMs); // the moment of the kill is what this case is about
    }
    first.signal(SIGKILL);
    QVERIFY(first.waitForExit());

    // Starts still waiting try again: one of them runs in its place, and is ended in turn.
    QElapsedTimer clock;
    clock.start();
    for (auto& start : later) {
        bool ended = false;
        while (start->process().state() != QProcess::NotRunning) {
            QVERIFY2(!clock.hasExpired(60000), qPrintable(start->standardError()));
            if (!ended && start->standardError().contains("MainWindow::startUp: window")) {
                start->signal(SIGTERM);
                ended = true;
            }
            start->waitForExit(100);
        }
    }
    startAndQuit(home);
    for (int i = 0; i < starts; ++i) {
        ProgramRun& start = *later[size_t(i)];
        if (start.process().exitCode() == 0 &&
            start.standardError().contains("Another application is running; exiting ...")) {
            QVERIFY2(!home.storedAttribute(link(i), "downloadType").isEmpty(),
                     qPrintable(link(i) + " was said to be stored"));
        }
    }
}

int main(int argc, char** argv)
{
    dravik_test::runUnderOwnXServer(argc, argv);
    dravik_test::TestEnvironment environment;
    QApplication app(argc, argv);
    TestProgramKilled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program_killed.moc"
