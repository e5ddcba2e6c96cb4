// One whole run of the real program, as a user has it: a torrent seeded by transmission-cli and
// found through opentracker, added by a later start, downloads and seeds; a link to nginx pasted
// into the window downloads; after Exit a new start lists both with their states.
#include "support/externalserver.h"
#include "support/programrun.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"
#include "support/xvfbrun.h"
#include "torrentfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <unistd.h>
#include <vector>

using dravik_test::ProgramHome;
using dravik_test::ProgramRun;

namespace {

const int kTimeout = 60000;

// The stored status of the item added from `link`, or an empty text.
QString storedStatus(const ProgramHome& home, const QString& link)
{
    const QString state = QString::fromUtf8(dravik_test::readFile(home.modelStateFile()));
    const QRegularExpression item("<childItems [^>]*status=\"(\\w+)\"[^>]*initialURL=\"" +
                                  QRegularExpression::escape(link.toHtmlEscaped()) + "\"");
    return item.match(state).captured(1);
}

void quit(ProgramRun& program)
{
    program.signal(SIGTERM);
    QVERIFY(program.waitForExit());
    QCOMPARE(program.process().exitCode(), 0);
}

QString mainWindowId()
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Dravik BitTorrent Client$"});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
}

} // namespace

class TestProgramEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void torrentAndPlainLinkThroughTheWindow()
    {
        for (const char* tool : {"transmission-cli", "opentracker", "nginx"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty() &&
                QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty()) {
                QSKIP("transmission-cli, opentracker and nginx are needed (install-deps.sh)");
            }
        }
        const QString root = dravik_test::TestEnvironment::root();
        ProgramHome home;
        const QString downloads = home.path() + "/downloads";
        QDir().mkpath(downloads);
        {
            QSettings settings(home.settingsFile(), QSettings::IniFormat);
            settings.setValue("VideoFolder", downloads);
            settings.setValue("ShowAssociateTorrentDialog", false);
            settings.setValue("ShowAssociateMagnetDialog", false);
            // The add-torrent question has tests of its own; here the torrent goes straight in.
            settings.setValue("ShowAddTorrentDialog", false);
        }

        // The torrent, its tracker and its seed.
        const dravik_test::MadeTorrent made =
            dravik_test::makeTorrent(root + "/seed", "album.bin", {}, true, 3 << 20);
        dravik_test::OpenTracker tracker({made.hex()});
        QVERIFY2(tracker.start(), qPrintable(tracker.error()));
        const QString torrentPath = dravik_test::withTracker(made, tracker.announceUrl());
        dravik_test::TransmissionSeed seed(root + "/transmission", made.contentParent, torrentPath,
                                           2000);
        QVERIFY(seed.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(dravik_test::accepting(seed.port), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(dravik_test::trackedPeers(tracker, made) > 0, kTimeout);

        // The plain file on nginx.
        const QString site = root + "/site";
        QDir().mkpath(site + "/files");
        const QByteArray payload = QByteArray(700 * 1024, 'p');
        QVERIFY(dravik_test::writeFile(site + "/files/e2e.bin", payload));
        dravik_test::NginxServer nginx(site);
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        const QString plainLink = nginx.url("/files/e2e.bin").toString();

        {
            ProgramRun running({}, QString(), home.environment());
            QVERIFY2(running.waitForStandardError("MainWindow::startUp: window shown"),
                     qPrintable(running.standardError()));

            ProgramRun later({torrentPath}, QString(), home.environment());
            QVERIFY(later.waitForExit());
            QCOMPARE(later.process().exitCode(), 0);

            // Ctrl+V in the window takes the link from this process's clipboard.
            QApplication::clipboard()->setText(plainLink);
            QString window;
            QTRY_VERIFY_WITH_TIMEOUT(!(window = mainWindowId()).isEmpty(), kTimeout);
            QCOMPARE(QProcess::execute("xdotool", {"windowfocus", "--sync", window}), 0);
            QCOMPARE(QProcess::execute("xdotool", {"key", "--window", window, "ctrl+v"}), 0);

            QTRY_VERIFY_WITH_TIMEOUT(dravik_test::readFile(downloads + "/e2e.bin") == payload,
                                     kTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(dravik_test::sameContent(made, downloads), kTimeout);
            quit(running);
        }
        QCOMPARE(storedStatus(home, torrentPath), QString("eSEEDING"));
        QCOMPARE(storedStatus(home, plainLink), QString("eFINISHED"));

        // A new start lists both again, the torrent seeding once its files are checked.
        ProgramRun again({}, QString(), home.environment());
        QVERIFY(again.waitForStandardError("MainWindow::startUp: window shown"));
        quit(again);
        QCOMPARE(storedStatus(home, torrentPath), QString("eSEEDING"));
        QCOMPARE(storedStatus(home, plainLink), QString("eFINISHED"));
    }
};

int main(int argc, char** argv)
{
    dravik_test::runUnderOwnXServer(argc, argv);
    dravik_test::TestEnvironment environment;
    QApplication app(argc, argv);
    TestProgramEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program_endtoend.moc"
