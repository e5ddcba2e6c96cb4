// Stopping and starting the program with torrents in the list: resume data and session state are
// kept at exit and used at the next start; without resume data the data on disk is checked.
//
// Each run of the program is a child process (this executable with "--child-..."), sharing the
// test's private folders, against a seeding libtorrent session in the test process.
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/treeitem.h"
#include "support/testenvironment.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "torrentfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <libtorrent/torrent_status.hpp>

#include <cstdio>
#include <sys/stat.h>

namespace {

TreeItem* onlyItem()
{
    auto* root = static_cast<TreeItem*>(DownloadCollectionModel::instance()->rootItem());
    return root->childCount() == 1 ? root->child(0) : nullptr;
}

// The program's exit path.
void prepareToExit()
{
    DownloadManager manager;
    manager.prepareToExit();
}

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The user adds the torrent to an empty list and starts it; it is pointed at the seed. Null when
// it is not in the list.
TreeItem* startFromSeed(const QString& torrent, int seedPort)
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    model->addItemsToModel({torrent}, DownloadType::Unknown);
    TreeItem* item = onlyItem();
    if (!item) {
        return nullptr;
    }
    item->setStatus(ItemDC::eSTARTING);
    TorrentManager::instance()->resumeTorrent(item->id());
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seedPort)});
    return item;
}

// A first run: the user adds the torrent, it downloads from the seed, the program quits.
int childDownload(const QString& torrent, int seedPort)
{
    TreeItem* item = startFromSeed(torrent, seedPort);
    if (!item) {
        return 3;
    }
    const bool seeding = waitFor([&] { return item->status() == ItemDC::eSEEDING; }, 30000);
    prepareToExit();
    std::printf("seeding %d\n", seeding ? 1 : 0);
    return 0;
}

// A later start with no peer around: what the stored torrent looks like once it is checked.
int childRestart()
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    TreeItem* item = onlyItem();
    if (!item) {
        return 3;
    }
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    const auto checked = [&] {
        const lt::torrent_status status = handle.status({});
        return status.has_metadata && status.state != lt::torrent_status::checking_files &&
               status.state != lt::torrent_status::checking_resume_data;
    };
    const bool done = waitFor(checked, 20000) &&
                      (waitFor([&] { return item->status() == ItemDC::eSEEDING; }, 3000) || true);
    const lt::torrent_status status = handle.status({});
    std::printf(
        "checked %d seeding %d downloaded %lld pieces %d/%d status %d state %s\n", done ? 1 : 0,
        status.is_seeding ? 1 : 0, static_cast<long long>(status.total_payload_download),
        status.num_pieces, handle.torrent_file() ? handle.torrent_file()->num_pieces() : -1,
        int(item->status()), qPrintable(model->torrentSessionState().isEmpty() ? "empty" : "kept"));
    prepareToExit();
    return 0;
}

// A later start that finds the torrent's files gone: what it shows, and what it asks to write.
int childFilesGone()
{
    // Counted on this thread: the listener reports from its own.
    int errors = 0;
    int stats = 0;
    QObject::connect(
        TorrentsListener::instance(), &TorrentsListener::statusChange, qApp,
        [&errors](const ItemDC& item) { errors += item.status() == ItemDC::eERROR ? 1 : 0; },
        Qt::QueuedConnection);
    QObject::connect(
        TorrentsListener::instance(), &TorrentsListener::sessionStats, qApp, [&stats] { ++stats; },
        Qt::QueuedConnection);
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    TreeItem* item = onlyItem();
    if (!item) {
        return 3;
    }
    const bool failed = waitFor([&] { return item->status() == ItemDC::eERROR; }, 20000);
    // A few seconds of the session's reports and updates, then a resume-data pass of all.
    const int seen = stats;
    waitFor([&] { return stats >= seen + 2; }, 10000);
    int asked = -1;
    QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                              Q_RETURN_ARG(int, asked), Q_ARG(bool, true));
    const lt::torrent_status status = TorrentManager::instance()->handleFor(item->id()).status({});
    std::printf("error %d reported %d paused %d asked %d\n%s\n", failed ? 1 : 0, errors,
                (status.flags & lt::torrent_flags::paused) ? 1 : 0, asked,
                qPrintable(item->errorDescription()));
    prepareToExit();
    return 0;
}

// The user continues the torrent in error.
int childContinue()
{
    // As a user sees the list before continuing: with what the torrent reported as it was added
    // again (complete and paused, now that its files are back), which leaves it in error.
    int finished = 0;
    QObject::connect(
        TorrentsListener::instance(), &TorrentsListener::statusChange, qApp,
        [&finished](const ItemDC& item) { finished += item.status() == ItemDC::eFINISHED ? 1 : 0; },
        Qt::QueuedConnection);
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    TreeItem* item = onlyItem();
    if (!item) {
        return 3;
    }
    // A report still on its way once the user continues would stop the torrent again.
    if (!waitFor([&] { return finished > 0; }, 30000)) {
        return 5;
    }
    if (item->status() != ItemDC::eERROR) {
        return 4;
    }
    // The scheduler starts it.
    DownloadManager scheduler;
    model->continueItem(item);
    const int id = item->id();
    const bool seeding = waitFor(
        [&] {
            TreeItem* current = model->findItemById(id);
            return current && current->status() == ItemDC::eSEEDING;
        },
        20000);
    const lt::torrent_status status = TorrentManager::instance()->handleFor(id).status({});
    std::printf("seeding %d downloaded %lld\n", seeding ? 1 : 0,
                static_cast<long long>(status.total_payload_download));
    prepareToExit();
    return 0;
}

// A first run as above that quits while the disk takes no resume file.
int childExitOnStoppedDisk(const QString& torrent, int seedPort, const QString& stoppedFile)
{
    TreeItem* item = startFromSeed(torrent, seedPort);
    if (!item) {
        return 3;
    }
    if (!waitFor([&] { return item->status() == ItemDC::eSEEDING; }, 30000)) {
        return 4;
    }
    if (::mkfifo(QFile::encodeName(stoppedFile).constData(), 0600) != 0) {
        return 5;
    }
    QElapsedTimer exiting;
    exiting.start();
    prepareToExit();
    TorrentManager::destroyInstance();
    std::printf("exited after %lld s\n", static_cast<long long>(exiting.elapsed() / 1000));
    std::fflush(stdout);
    return 0;
}

int childMain(int argc, char** argv)
{
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    dravik_test::installLoopbackSession();
    const QByteArray mode = argv[1];
    if (mode == "--child-download" && argc == 4) {
        return childDownload(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    if (mode == "--child-restart") {
        return childRestart();
    }
    if (mode == "--child-files-gone") {
        return childFilesGone();
    }
    if (mode == "--child-continue") {
        return childContinue();
    }
    if (mode == "--child-exit-on-stopped-disk" && argc == 5) {
        return childExitOnStoppedDisk(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                                      QString::fromLocal8Bit(argv[4]));
    }
    return 2;
}

QString runChild(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("timeout");
    }
    return QString::fromUtf8(child.readAllStandardOutput()) +
           (child.exitCode() ? QStringLiteral("exit %1").arg(child.exitCode()) : QString());
}

} // namespace

class TestTorrentRestart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void restartUsesResumeDataAndFindsChangedBytesWithout();
    void filesGoneShowOneErrorAndKeepTheirResumeFile();
    void exitDoesNotWaitForAStoppedDisk();

private:
    QString m_downloads;
};

void TestTorrentRestart::init()
{
    // Each test starts from an empty list.
    QFile::remove(utilities::dataDirectory() + QStringLiteral("modelState.xml"));
    QDir(torrentsFolder()).removeRecursively();
    m_downloads = dravik_test::TestEnvironment::root() + QStringLiteral("/downloads-") +
                  QTest::currentTestFunction();
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
}

void TestTorrentRestart::restartUsesResumeDataAndFindsChangedBytesWithout()
{
    const QString root = dravik_test::TestEnvironment::root();
    const QString downloads = m_downloads;
    const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
        root + "/seed", "restart", {{"a.bin", 200000}, {"b.bin", 90000}}, false);
    dravik_test::SeedPeer seed;
    seed.seed(made);

    QCOMPARE(runChild({"--child-download", made.torrentPath, QString::number(seed.port())}),
             QStringLiteral("seeding 1\n"));
    QVERIFY(dravik_test::sameContent(made, downloads));
    const QString resume = torrentsFolder() + made.hex() + ".fastresume";
    QVERIFY(QFile::exists(resume));
    QVERIFY(QFile::exists(torrentsFolder() + made.hex() + ".torrent"));

    // The seed goes away: whatever the next start has, it has from its own disk.
    seed.session().remove_torrent(seed.session().find_torrent(made.v1()));
    const int pieces = made.info->num_pieces();
    const QString seeding = runChild({"--child-restart"});
    QCOMPARE(seeding, QStringLiteral("checked 1 seeding 1 downloaded 0 pieces %1/%1 status 7 "
                                     "state kept\n")
                          .arg(pieces));

    // Without resume data the data is checked, and one changed byte costs its piece.
    QVERIFY(QFile::remove(resume));
    QFile data(downloads + "/restart/b.bin");
    QVERIFY(data.open(QIODevice::ReadWrite));
    QVERIFY(data.seek(1000));
    char byte = 0;
    QVERIFY(data.getChar(&byte));
    QVERIFY(data.seek(1000));
    QVERIFY(data.putChar(char(byte ^ 0x5A)));
    data.close();
    const QString checked = runChild({"--child-restart"});
    QVERIFY2(checked.startsWith(QStringLiteral("checked 1 seeding 0 downloaded 0 pieces %1/%2 ")
                                    .arg(pieces - 1)
                                    .arg(pieces)),
             qPrintable(checked));
}

// A drive not mounted, or a folder removed: the torrent says so once and stops, fetching nothing
// into a folder that is not there, and its resume file stays as it was for the files to come
// back; continued once they are, it seeds without fetching a byte.
void TestTorrentRestart::filesGoneShowOneErrorAndKeepTheirResumeFile()
{
    const QString root = dravik_test::TestEnvironment::root();
    const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
        root + "/seed-gone", "gone", {{"a.bin", 100000}, {"b.bin", 40000}}, false);
    {
        dravik_test::SeedPeer seed;
        seed.seed(made);
        QCOMPARE(runChild({"--child-download", made.torrentPath, QString::number(seed.port())}),
                 QStringLiteral("seeding 1\n"));
    }
    const QString resume = torrentsFolder() + made.hex() + ".fastresume";
    QFile file(resume);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    file.close();
    const QString away = m_downloads + ".away";
    QVERIFY(QDir().rename(m_downloads, away));

    const QStringList gone = runChild({"--child-files-gone"}).split('\n');
    QCOMPARE(gone.value(0), QStringLiteral("error 1 reported 1 paused 1 asked 0"));
    QVERIFY2(gone.value(1).contains(QString::fromStdString(
                 std::make_error_code(std::errc::no_such_file_or_directory).message())),
             qPrintable(gone.value(1)));
    QVERIFY2(gone.value(1).contains(m_downloads + "/gone/"), qPrintable(gone.value(1)));
    QVERIFY(!QFileInfo::exists(m_downloads));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == kept);
    file.close();

    QVERIFY(QDir().rename(away, m_downloads));
    QCOMPARE(runChild({"--child-continue"}), QStringLiteral("seeding 1 downloaded 0\n"));
}

// The exit waits for the resume files it asks for, but not for good: a disk that takes none (a
// hung network share, say) holds it up a few seconds.
void TestTorrentRestart::exitDoesNotWaitForAStoppedDisk()
{
    const QString root = dravik_test::TestEnvironment::root();
    const dravik_test::MadeTorrent made =
        dravik_test::makeTorrent(root + "/seed-stopped", "stopped", {}, true, 100000);
    dravik_test::SeedPeer seed;
    seed.seed(made);
    // Resume files are written to a temporary name first, then renamed.
    const QString stopped = torrentsFolder() + made.hex() + ".fastresume.part";
    const QString exited = runChild(
        {"--child-exit-on-stopped-disk", made.torrentPath, QString::number(seed.port()), stopped});
    QFile::remove(stopped);
    QVERIFY2(exited.startsWith(QStringLiteral("exited after ")), qPrintable(exited));
    QVERIFY2(exited.mid(13).split(' ').value(0).toInt() < 30, qPrintable(exited));
}

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]).startsWith("--child-")) {
        return childMain(argc, argv);
    }
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    TestTorrentRestart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_torrentrestart.moc"
