// The torrent engine end to end, through the model as the program drives it, against a second
// libtorrent session on loopback that seeds torrents made here.
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/sessioncadence.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "torrentfixture.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using dravik_test::MadeTorrent;

namespace {

const int kTransferTimeout = 30000;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* lastItem()
{
    auto* root = static_cast<TreeItem*>(model()->rootItem());
    return root->childCount() ? root->child(root->childCount() - 1) : nullptr;
}

QString hashBase64(const lt::sha1_hash& hash)
{
    return QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toBase64());
}

// The resume file as libtorrent reads it back; empty parameters when it cannot.
lt::add_torrent_params readResumeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    lt::error_code ec;
    lt::add_torrent_params read = lt::read_resume_data({bytes.constData(), bytes.size()}, ec);
    return ec ? lt::add_torrent_params() : read;
}

// Neither the group nor others may read or write the file.
bool userOnly(const QString& path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::exists(path) && !(QFile::permissions(path) & others);
}

// What the scheduler does when it starts a torrent item.
void start(TreeItem* item)
{
    item->setStatus(ItemDC::eSTARTING);
    QVERIFY(TorrentManager::instance()->resumeTorrent(item->id()));
}

class FakeDialog : public AddTorrentDialogInterface
{
public:
    bool accept = true;
    QString savePath;
    std::vector<lt::download_priority_t> priorities;
    int fileQuestions = 0;
    int magnetQuestions = 0;
    // The files of the last magnet asked about, as the question shows them.
    QStringList askedFiles;
    std::function<void()> whileAsked; // what happens meanwhile, while the user thinks

    bool confirmTorrentFile(lt::add_torrent_params& params) override
    {
        ++fileQuestions;
        if (whileAsked) {
            whileAsked();
        }
        if (accept && !savePath.isEmpty()) {
            params.save_path = savePath.toStdString();
        }
        if (accept && !priorities.empty()) {
            params.file_priorities = priorities;
        }
        return accept;
    }
    bool confirmMagnetMetadata(const lt::torrent_handle& handle, QStringList& chosen) override
    {
        ++magnetQuestions;
        askedFiles.clear();
        const lt::file_storage& files = handle.torrent_file()->files();
        for (const lt::file_index_t index : files.file_range()) {
            askedFiles << QString::fromStdString(files.file_path(index));
        }
        if (accept) {
            chosen = QStringList{QStringLiteral("2"), QStringLiteral("7")};
        }
        return accept;
    }
};

// Answers the next message box with `button`, and tells what it asked.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text)
{
    QTimer::singleShot(0, [=] {
        QTimer* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [=] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *text = box->text();
                box->button(button)->click();
                poll->deleteLater();
            }
        });
        poll->start(10);
    });
}

// Whether a thread of this process is blocked opening a FIFO that nobody reads, as a write to a
// stopped disk blocks.
bool threadWaitsOnFifo()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task + "/wchan"));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("wait_for_partner")) {
            return true;
        }
    }
    return false;
}

// A FIFO where a file is to be written: whoever writes it waits until it is read, as a write to a
// stopped disk waits. It is read (whole, or given up on after a few seconds) when released, or
// after `holdMs` at the latest, so no thread stays blocked for good whatever the test does.
class StoppedFile
{
public:
    StoppedFile(const QString& path, int holdMs) : m_path(path)
    {
        QFile::remove(path);
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            return;
        }
        m_reader = std::thread([this, holdMs] {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(holdMs),
                                [this] { return m_released; });
            }
            m_read = drain();
        });
    }
    ~StoppedFile() { release(); }
    bool made() const { return m_reader.joinable(); }

    // Lets the writer on and returns what it wrote.
    QByteArray release()
    {
        if (m_reader.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_released = true;
            }
            m_wake.notify_one();
            m_reader.join();
        }
        return m_read;
    }

private:
    QByteArray drain() const
    {
        QByteArray read;
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK);
        for (QDeadlineTimer deadline(5000); fd >= 0 && !deadline.hasExpired();) {
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, 100) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                read.append(buffer, int(got));
            } else if (got == 0 && !read.isEmpty()) {
                break; // the writer has closed it
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return read;
    }

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    QByteArray m_read;
    std::thread m_reader;
};

} // namespace

class TestTorrentEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void quietSessionIsAskedLessAndWakesAtAPeer();
    void torrentFileDownloadsAndSeeds_data();
    void torrentFileDownloadsAndSeeds();
    void pauseAndResume();
    void seedIsReportedWhenItChangesOnly();
    void completeTorrentGivenMoreFilesShowsItsDownload();
    void transferIsShownWhileItRunsAndStallsWithoutTheSeed();
    void peerThatComesToAnIdleTorrentIsTaken();
    void magnetWithoutDialogIsNeverPaused();
    void addingTheSameTorrentAgainAsksAboutTrackers();
    void magnetLinkGetsItsMetadata();
    void base32MagnetOfAKnownTorrentIsADuplicate();
    void magnetNamesLoseBidiControls_data();
    void magnetNamesLoseBidiControls();
    void refusedMagnetKeepsFilesThatWereThere();
    void dialogChoosesSavePathAndFilesOrRefuses();
    void storedCopyIsTheFileAsRead_data();
    void storedCopyIsTheFileAsRead();
    void removalWithAndWithoutFiles();
    void fileErrorMakesAnErrorItem();
    void hostileNameStaysInsideTheSavePath();
    void resumeDataPass_data();
    void resumeDataPass();
    void resumeDataIsSavedWhenWhatItHoldsChanges_data();
    void resumeDataIsSavedWhenWhatItHoldsChanges();
    void downloadedTorrentFileIsReplacedOnlyWhenAdded();
    void stoppedResumeWriteStallsNoTransfer();
    // Ends the session: last.
    void resumeDataAtExitHoldsTheLastTransfer();

private:
    QString m_root;
    QString m_downloads;
    std::unique_ptr<dravik_test::SeedPeer> m_seed;
    std::shared_ptr<FakeDialog> m_dialog;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestTorrentEngine::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    dravik_test::installLoopbackSession();
    m_dialog = std::make_shared<FakeDialog>();
    installAddTorrentDialog(m_dialog);
    m_seed = std::make_unique<dravik_test::SeedPeer>();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(!TorrentManager::isSessionCreated());
    TorrentManager::instance();
    QVERIFY(TorrentManager::isSessionCreated());
    const int port = TorrentManager::instance()->listenPort();
    QVERIFY2(port >= 6881 && port <= 6889, qPrintable(QString::number(port)));
}

void TestTorrentEngine::cleanup()
{
    m_dialog->accept = true;
    m_dialog->savePath.clear();
    m_dialog->priorities.clear();
    m_dialog->whileAsked = nullptr;
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
}

void TestTorrentEngine::quietSessionIsAskedLessAndWakesAtAPeer()
{
    TorrentsListener* listener = TorrentsListener::instance();
    const MadeTorrent made = dravik_test::makeTorrent(m_downloads, "idle.bin", {}, true, 2000000);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    start(item);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);

    // Nothing moving (a torrent of an earlier test may still show a rate dying away), the
    // session is quiet: it is asked for its figures every ten seconds, not every two.
    SessionCadence* cadence = TorrentManager::instance()->cadence();
    QTRY_VERIFY_WITH_TIMEOUT(cadence->quiet(), 90000);
    QSignalSpy figures(listener, &TorrentsListener::sessionStats);
    QTest::qWait(4500);
    QVERIFY2(figures.count() <= 1, qPrintable(QString::number(figures.count())));

    // A peer that connects wakes it at once, well before the next quiet poll: its upload shows.
    QSignalSpy woke(listener, &TorrentsListener::sessionWoke);
    dravik_test::SeedPeer leech;
    leech.limitDownload(200 * 1024);
    const lt::torrent_handle fetching = leech.fetch(made, m_root + "/idle-leech");
    fetching.connect_peer(
        {lt::make_address("127.0.0.1"), std::uint16_t(TorrentManager::instance()->listenPort())});
    QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 1, 4000);
    // The wake is told on the alert thread and reaches the cadence through the GUI thread's queue.
    QTRY_VERIFY_WITH_TIMEOUT(!cadence->quiet(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(item->uploadSpeed() > 0, 10000);
    QVERIFY(model()->removeItemById(item->id(), 0));
}

void TestTorrentEngine::torrentFileDownloadsAndSeeds_data()
{
    QTest::addColumn<bool>("v1Only");
    QTest::addColumn<bool>("multiFile");
    QTest::newRow("v1, one file") << true << false;
    QTest::newRow("hybrid, several files") << false << true;
}

void TestTorrentEngine::torrentFileDownloadsAndSeeds()
{
    QFETCH(bool, v1Only);
    QFETCH(bool, multiFile);
    const QString name =
        QStringLiteral("content-%1").arg(QTest::currentDataTag()).replace(' ', '_');
    const QList<QPair<QString, qint64>> files =
        multiFile ? QList<QPair<QString, qint64>>{{"a.bin", 300000}, {"sub/b.bin", 70001}}
                  : QList<QPair<QString, qint64>>{};
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-" + name, name, files, v1Only, 500000);
    m_seed->seed(made);

    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    QCOMPARE(inserted.count(), 1);
    TreeItem* item = lastItem();
    QCOMPARE(item->downloadType(), DownloadType::TorrentFile);
    QCOMPARE(item->source(), QStringLiteral("Torrent"));
    QCOMPARE(item->downloadedFileName(), name);
    QCOMPARE(item->hash(), hashBase64(made.v1())); // the v1 hash, for hybrids too
    QCOMPARE(item->size(), made.payload());
    QCOMPARE(QDir::cleanPath(item->torrentSavePath()), m_downloads);
    QCOMPARE(item->status(), ItemDC::eQUEUED);
    // Added paused, and kept in the torrents folder under its hash.
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QVERIFY(handle.is_valid());
    QVERIFY(handle.status({}).flags & lt::torrent_flags::paused);
    QVERIFY(handle.status({}).flags & lt::torrent_flags::sequential_download);
    QVERIFY(QFile::exists(torrentsFolder() + made.hex() + ".torrent"));
    QCOMPARE(TorrentsListener::instance()->idFor(handle), item->id());

    QSignalSpy finished(model(), &DownloadCollectionModel::downloadingFinished);
    start(item);
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(made, m_downloads));
    QTRY_COMPARE(item->sizeCurrDownl(), made.payload());
    QCOMPARE(model()->index(item->row(), 5).data().toDouble(), 100.0);
}

void TestTorrentEngine::pauseAndResume()
{
    TreeItem* item = lastItem();
    QVERIFY(item && item->status() == ItemDC::eSEEDING);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());

    // A complete torrent that is paused shows as complete, and continues as seeding.
    QSignalSpy paused(model(), &DownloadCollectionModel::signalPauseDownloadItemWithID);
    model()->pauseItem(item);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(item->status(), ItemDC::eFINISHED);
    QTRY_VERIFY(handle.status({}).flags & lt::torrent_flags::paused);
    QCOMPARE(item->status(), ItemDC::eFINISHED);

    QSignalSpy continued(model(), &DownloadCollectionModel::signalContinueDownloadItemWithID);
    model()->continueItem(item);
    QCOMPARE(item->status(), ItemDC::eSTARTING);
    QCOMPARE(continued.count(), 0);
    QTRY_COMPARE(item->status(), ItemDC::eSEEDING);
    QVERIFY(!(handle.status({}).flags & lt::torrent_flags::paused));
    // A late report of the pause does not leave a seeding torrent shown as finished.
    ItemDC stale;
    stale.setId(item->id());
    stale.setStatus(ItemDC::eFINISHED);
    emit TorrentsListener::instance()->statusChange(stale);
    QTRY_COMPARE(item->status(), ItemDC::eFINISHED);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, 3000);

    // An incomplete one goes to paused and back through the queue.
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-paused", "paused.bin", {}, true, 4000000);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* fresh = lastItem();
    start(fresh);
    QTRY_VERIFY(!(TorrentManager::instance()->handleFor(fresh->id()).status({}).flags &
                  lt::torrent_flags::paused));
    model()->pauseItem(fresh);
    QCOMPARE(fresh->status(), ItemDC::ePAUSED);
    QTRY_VERIFY(TorrentManager::instance()->handleFor(fresh->id()).status({}).flags &
                lt::torrent_flags::paused);
    model()->continueItem(fresh);
    QCOMPARE(fresh->status(), ItemDC::eQUEUED);
    QCOMPARE(continued.count(), 1);
    QVERIFY(model()->removeItemById(fresh->id(), 1));
}

void TestTorrentEngine::seedIsReportedWhenItChangesOnly()
{
    TorrentsListener* listener = TorrentsListener::instance();
    // Its content already in the download folder: it seeds as soon as it runs, and no peer
    // knows it.
    const MadeTorrent made =
        dravik_test::makeTorrent(m_downloads, "uploaded.bin", {}, true, 2000000);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const int id = item->id();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    start(item);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);

    // Once the changes libtorrent noted as it started have been reported (with the next state
    // update, within a second), it is idle: neither read nor reported second after second.
    const auto reportsOfIt = [id](const QSignalSpy& spy) {
        return std::count_if(spy.begin(), spy.end(), [id](const QList<QVariant>& report) {
            return report.first().value<ItemDC>().id() == id;
        });
    };
    QTest::qWait(2000);
    QSignalSpy speeds(listener, &TorrentsListener::speedChange);
    QSignalSpy statuses(listener, &TorrentsListener::statusChange);
    QTest::qWait(3500);
    QCOMPARE(reportsOfIt(speeds), 0);
    QCOMPARE(reportsOfIt(statuses), 0);

    // The last change libtorrent reported was a trickle of upload; then it no longer marks the
    // torrent changed. The rate shown is still brought down to what it is now, nothing.
    lt::torrent_status trickle = handle.status({});
    QCOMPARE(trickle.upload_payload_rate, 0);
    trickle.upload_payload_rate = 3;
    listener->reportChangedTorrents({trickle});
    QVERIFY(item->uploadSpeed() > 0);
    listener->reportChangedTorrents({});
    QTRY_COMPARE(item->uploadSpeed(), 0.0);

    // A peer downloads from it: its upload shows while it lasts, and it stays seeding.
    dravik_test::SeedPeer leech;
    leech.limitDownload(200 * 1024);
    const lt::torrent_handle fetching = leech.fetch(made, m_root + "/leech");
    fetching.connect_peer(
        {lt::make_address("127.0.0.1"), std::uint16_t(TorrentManager::instance()->listenPort())});
    QTRY_VERIFY_WITH_TIMEOUT(item->uploadSpeed() > 0, 10000);
    QCOMPARE(item->status(), ItemDC::eSEEDING);
    QVERIFY(!fetching.status({}).is_seeding);
    QVERIFY(model()->removeItemById(id, 0));
}

void TestTorrentEngine::completeTorrentGivenMoreFilesShowsItsDownload()
{
    dravik_test::SeedPeer slowSeed;
    slowSeed.limitUpload(300 * 1024);
    const MadeTorrent made = dravik_test::makeTorrent(
        m_root + "/seed-more", "more", {{"first.bin", 40000}, {"second.bin", 1500000}}, true);
    slowSeed.seed(made);
    // Files are in name order: first.bin, then second.bin, left out at first.
    m_dialog->priorities = {kNormalFilePriority, lt::dont_download};
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    start(item);
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(slowSeed.port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);

    // What the details window does when the user asks for the second file too.
    handle.prioritize_files(std::vector<lt::download_priority_t>(2, kNormalFilePriority));
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eDOWNLOADING, 10000);
    QTRY_VERIFY(item->downloadSpeed() > 0);
    const qint64 early = item->sizeCurrDownl();
    QTRY_VERIFY_WITH_TIMEOUT(item->sizeCurrDownl() > early + 100000, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QCOMPARE(item->sizeCurrDownl(), made.payload());
    QVERIFY(model()->removeItemById(item->id(), 1));
}

void TestTorrentEngine::transferIsShownWhileItRunsAndStallsWithoutTheSeed()
{
    // 3 MB at 200 KiB/s: long enough to watch, and to pause and continue on the way.
    dravik_test::SeedPeer slowSeed;
    slowSeed.limitUpload(200 * 1024);
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-slow", "slow.bin", {}, true, 3000000);
    lt::torrent_handle seeding = slowSeed.seed(made);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QCOMPARE(handle.get_file_priorities(),
             std::vector<lt::download_priority_t>({kNormalFilePriority}));
    const lt::tcp::endpoint seed(lt::make_address("127.0.0.1"), std::uint16_t(slowSeed.port()));

    start(item);
    handle.connect_peer(seed);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eDOWNLOADING, 10000);
    QTRY_VERIFY(item->sizeCurrDownl() > 0);
    const qint64 early = item->sizeCurrDownl();
    QTRY_VERIFY_WITH_TIMEOUT(item->sizeCurrDownl() > early + 100000, 5000);
    QCOMPARE(item->status(), ItemDC::eDOWNLOADING);
    QVERIFY(item->downloadSpeed() > 0);
    QVERIFY(item->sizeCurrDownl() < made.payload());
    QCOMPARE(model()->index(item->row(), 2).data().toString(), QStringLiteral("Downloading"));

    // Paused and continued, it calls its peer again at once, not after libtorrent's minute.
    model()->pauseItem(item);
    QTRY_VERIFY(handle.status({}).flags & lt::torrent_flags::paused);
    QCOMPARE(item->status(), ItemDC::ePAUSED);
    const qint64 atPause =
        handle.status(lt::torrent_handle::query_accurate_download_counters).total_wanted_done;
    // A seed that does not call peers itself (transmission-cli, say): this one forgets us.
    slowSeed.session().remove_torrent(seeding);
    QTRY_VERIFY(!slowSeed.session().find_torrent(made.v1()).is_valid());
    seeding = slowSeed.seed(made);
    start(item);
    QTRY_VERIFY_WITH_TIMEOUT(
        item->status() == ItemDC::eDOWNLOADING && item->sizeCurrDownl() > atPause + 100000, 15000);

    // The seed goes away mid-transfer: stalled, with no speed, at once.
    slowSeed.session().remove_torrent(seeding);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSTALLED, 5000);
    QCOMPARE(item->downloadSpeed(), 0.0);
    QVERIFY(item->sizeCurrDownl() < made.payload());
    QCOMPARE(model()->index(item->row(), 2).data().toString(), QStringLiteral("Stalled"));
    QVERIFY(model()->removeItemById(item->id(), 1));
}

void TestTorrentEngine::peerThatComesToAnIdleTorrentIsTaken()
{
    // libtorrent stops ticking a torrent once it has been idle for a while: a seed that comes up
    // after that is called, and the transfer shows as it runs.
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-late", "late.bin", {}, true, 800000);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    start(item);
    QTRY_VERIFY(!(handle.status({}).flags & lt::torrent_flags::paused));
    const int idleSeconds = TorrentManager::instance()->session().get_settings().get_int(
        lt::settings_pack::auto_manage_startup);
    QTest::qWait((idleSeconds + 2) * 1000);
    QCOMPARE(item->sizeCurrDownl(), 0);

    dravik_test::SeedPeer lateSeed;
    lateSeed.limitUpload(200 * 1024);
    lateSeed.seed(made);
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(lateSeed.port())});
    QTRY_VERIFY_WITH_TIMEOUT(item->status() == ItemDC::eDOWNLOADING && item->downloadSpeed() > 0,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(made, m_downloads));
    QVERIFY(model()->removeItemById(item->id(), 1));
}

void TestTorrentEngine::magnetWithoutDialogIsNeverPaused()
{
    // The setting asks for the question, but there is no dialog to ask it with.
    installAddTorrentDialog(nullptr);
    const MadeTorrent made = dravik_test::makeTorrent(m_root + "/seed-nodialog", "no-dialog",
                                                      {{"x.bin", 60000}, {"y.bin", 30000}}, true);
    m_seed->seed(made);
    model()->addItemsToModel({made.magnet()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QSignalSpy paused(TorrentsListener::instance(), &TorrentsListener::statusChange);
    start(item);
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    installAddTorrentDialog(m_dialog);
    for (const QList<QVariant>& report : qAsConst(paused)) {
        QVERIFY(report.first().value<ItemDC>().status() != ItemDC::ePAUSED);
    }
    QCOMPARE(item->downloadType(), DownloadType::TorrentFile);
    // Its files started at normal priority, not at libtorrent's own default.
    QCOMPARE(handle.get_file_priorities(),
             std::vector<lt::download_priority_t>(2, kNormalFilePriority));
    QVERIFY(model()->removeItemById(item->id(), 1));
}

void TestTorrentEngine::addingTheSameTorrentAgainAsksAboutTrackers()
{
    const MadeTorrent made = dravik_test::makeTorrent(m_root + "/seed-dup", "dup.bin", {}, true,
                                                      20000, "http://127.0.0.1:9/announce");
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    const int rows = model()->rowCount();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(lastItem()->id());

    QString asked;
    answerNextMessageBox(QMessageBox::No, &asked);
    QSignalSpy existing(model(), &DownloadCollectionModel::existingItemAdded);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    QCOMPARE(model()->rowCount(), rows);
    QVERIFY(asked.contains(QLatin1String("already in the list of Torrents")));
    QCOMPARE(existing.count(), 1);
    QCOMPARE(handle.trackers().size(), size_t(1));

    // Yes adds only the trackers that are missing.
    const QString magnet = made.magnet() + "&tr=http%3A%2F%2F127.0.0.1%3A9%2Fannounce" +
                           "&tr=http%3A%2F%2F127.0.0.2%3A9%2Fannounce";
    answerNextMessageBox(QMessageBox::Yes, &asked);
    model()->addItemsToModel({magnet}, DownloadType::Unknown);
    QCOMPARE(model()->rowCount(), rows);
    QTRY_COMPARE(handle.trackers().size(), size_t(2));
    QCOMPARE(QString::fromStdString(handle.trackers()[1].url),
             QStringLiteral("http://127.0.0.2:9/announce"));

    // At start-up a duplicate is refused without a question.
    QVERIFY(!TorrentManager::instance()
                 ->addTorrent(made.torrentPath, 999999, false, QString(), nullptr)
                 .is_valid());
    QVERIFY(model()->removeItemById(lastItem()->id(), 1));
}

void TestTorrentEngine::magnetLinkGetsItsMetadata()
{
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-magnet", "magnet-content",
                                 {{"one.bin", 100000}, {"two.bin", 50000}}, false);
    m_seed->seed(made);
    const int questions = m_dialog->magnetQuestions;
    model()->addItemsToModel({made.magnet()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QCOMPARE(item->downloadType(), DownloadType::MagnetLink);
    QCOMPARE(item->hash(), hashBase64(made.v1()));
    QCOMPARE(item->size(), 0);

    QSignalSpy metadata(TorrentsListener::instance(), &TorrentsListener::itemMetadataReceived);
    start(item);
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->downloadType(), DownloadType::TorrentFile, kTransferTimeout);
    QCOMPARE(m_dialog->magnetQuestions, questions + 1);
    QCOMPARE(item->downloadedFileName(), QStringLiteral("magnet-content"));
    QCOMPARE(item->size(), made.payload());
    QCOMPARE(item->torrentFilesPriorities(), QStringList({"2", "7"}));
    // The metadata file written for it names the same torrent.
    const QString file = torrentsFolder() + made.hex() + ".torrent";
    QVERIFY(QFile::exists(file));
    lt::error_code ec;
    const lt::torrent_info written(file.toStdString(), ec);
    QVERIFY(!ec);
    QCOMPARE(written.info_hashes(), made.info->info_hashes());
    QVERIFY(userOnly(file));
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(made, m_downloads));
}

void TestTorrentEngine::magnetNamesLoseBidiControls_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("name"); // the torrent's top folder, as its metadata has it
    QTest::addColumn<QString>("clean");
    QTest::newRow("asked about, isolate")
        << true << QChar(0x2066) + QStringLiteral("gpj.exe1") << QStringLiteral("gpj.exe1");
    QTest::newRow("taken without a question, override")
        << false << QChar(0x202E) + QStringLiteral("gpj.exe6") << QStringLiteral("gpj.exe6");
}

// A magnet's names come with its metadata, from a peer: the list, the question and the files
// written go without bidirectional controls (a U+2066 can make an ".exe" read as a ".jpg").
void TestTorrentEngine::magnetNamesLoseBidiControls()
{
    QFETCH(bool, asked);
    QFETCH(QString, name);
    QFETCH(QString, clean);
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-bidi-" + clean, name,
                                 {{QChar(0x2067) + QStringLiteral("a.txt"), 40000},
                                  {QStringLiteral("b") + QChar(0x061C) + ".txt", 20000}},
                                 true);
    // libtorrent drops some controls itself (U+202E): the seed's files go where it looks.
    const QString seen = QString::fromStdString(made.info->name());
    if (seen != name) {
        QVERIFY(QDir(made.contentParent).rename(name, seen));
    }
    m_seed->seed(made);
    if (!asked) {
        installAddTorrentDialog(nullptr);
    }
    const int questions = m_dialog->magnetQuestions;
    model()->addItemsToModel({made.magnet()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    start(item);
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    installAddTorrentDialog(m_dialog);

    QCOMPARE(m_dialog->magnetQuestions, questions + (asked ? 1 : 0));
    if (asked) {
        m_dialog->askedFiles.sort();
        QCOMPARE(m_dialog->askedFiles, QStringList({clean + "/a.txt", clean + "/b.txt"}));
    }
    QCOMPARE(item->downloadedFileName(), clean);
    QCOMPARE(QDir(m_downloads).entryList({"*" + clean + "*"}), QStringList{clean});
    QCOMPARE(QDir(m_downloads + "/" + clean).entryList(QDir::Files),
             QStringList({"a.txt", "b.txt"}));
    for (const QString& file : made.files) {
        QFile sent(made.contentParent + "/" + seen + file.mid(name.size()));
        QFile written(m_downloads + "/" + utilities::withoutBidiControls(file));
        QVERIFY(sent.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
        QVERIFY(sent.readAll() == written.readAll());
    }
    QVERIFY(model()->removeItemById(item->id(), 1));
}

void TestTorrentEngine::base32MagnetOfAKnownTorrentIsADuplicate()
{
    TreeItem* known = lastItem();
    QCOMPARE(known->downloadedFileName(), QStringLiteral("magnet-content"));
    const QByteArray raw = QByteArray::fromBase64(known->hash().toLatin1());
    // RFC 4648 base32 of the same 20 bytes.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString base32;
    quint64 buffer = 0;
    int bits = 0;
    for (const char byte : raw) {
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            base32 += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    QCOMPARE(base32.size(), 32);
    const int rows = model()->rowCount();
    QString asked;
    answerNextMessageBox(QMessageBox::No, &asked);
    model()->addItemsToModel({QStringLiteral("magnet:?xt=urn:btih:") + base32},
                             DownloadType::Unknown);
    QCOMPARE(model()->rowCount(), rows);
    QVERIFY(!asked.isEmpty());
}

void TestTorrentEngine::refusedMagnetKeepsFilesThatWereThere()
{
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-refused", "precious.txt", {}, true, 40000);
    m_seed->seed(made);
    // The user's own file of that name, already in the download folder.
    QFile precious(m_downloads + "/precious.txt");
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.write("mine");
    precious.close();

    m_dialog->accept = false;
    QSignalSpy deleted(model(), &DownloadCollectionModel::signalDeleteURLFromModel);
    model()->addItemsToModel({made.magnet()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const int id = item->id();
    start(item);
    TorrentManager::instance()->handleFor(id).connect_peer(
        {lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 1, kTransferTimeout);
    QCOMPARE(deleted.first().at(0).toInt(), id);
    QCOMPARE(deleted.first().at(2).toInt(), 0);
    QVERIFY(!model()->findItemById(id));
    QTRY_VERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QVERIFY(precious.readAll().startsWith("mine"));
    QVERIFY(!QFile::exists(torrentsFolder() + made.hex() + ".torrent"));

    // A name the save folder did not have is the torrent's own and goes with it.
    const MadeTorrent fresh = dravik_test::makeTorrent(m_root + "/seed-refused2", "fresh-folder",
                                                       {{"f.bin", 40000}}, true);
    m_seed->seed(fresh);
    model()->addItemsToModel({fresh.magnet()}, DownloadType::Unknown);
    item = lastItem();
    start(item);
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 2, kTransferTimeout);
    QCOMPARE(deleted.last().at(2).toInt(), 1);
}

void TestTorrentEngine::dialogChoosesSavePathAndFilesOrRefuses()
{
    const MadeTorrent made = dravik_test::makeTorrent(
        m_root + "/seed-dialog", "chosen", {{"skip.bin", 30000}, {"keep.bin", 30000}}, true);
    m_dialog->accept = false;
    const int rows = model()->rowCount();
    const int questions = m_dialog->fileQuestions;
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    QCOMPARE(m_dialog->fileQuestions, questions + 1);
    QCOMPARE(model()->rowCount(), rows);
    QVERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
    QVERIFY(!QFile::exists(torrentsFolder() + made.hex() + ".torrent"));

    m_dialog->accept = true;
    m_dialog->savePath = m_root + "/elsewhere";
    // Files are in name order in the torrent: keep.bin, skip.bin.
    m_dialog->priorities = {lt::download_priority_t(7), lt::dont_download};
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QCOMPARE(item->torrentSavePath(), m_root + "/elsewhere");
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QCOMPARE(handle.get_file_priorities(),
             std::vector<lt::download_priority_t>({lt::download_priority_t(7), lt::dont_download}));

    // Without the setting no dialog is shown.
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    QVERIFY(model()->removeItemById(item->id(), 1));
    QTRY_VERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    QCOMPARE(m_dialog->fileQuestions, questions + 2);
    QCOMPARE(QDir::cleanPath(lastItem()->torrentSavePath()), m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, true);
    QVERIFY(model()->removeItemById(lastItem()->id(), 1));
}

void TestTorrentEngine::storedCopyIsTheFileAsRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by another torrent") << "replaced";
    QTest::newRow("grown") << "grown";
    QTest::newRow("removed") << "removed";
}

void TestTorrentEngine::storedCopyIsTheFileAsRead()
{
    // The torrent file changes while its question is open: the copy kept for the next start is
    // the torrent that was added.
    QFETCH(QString, change);
    const QString folder = m_root + "/seed-copy-" + change;
    const MadeTorrent made = dravik_test::makeTorrent(folder, "copied.bin", {}, true, 20000);
    const MadeTorrent other =
        dravik_test::makeTorrent(folder + "-other", "other.bin", {{"a", 5000}, {"b", 5000}}, true);
    const QByteArray read = dravik_test::readFile(made.torrentPath);
    QVERIFY(!read.isEmpty());
    m_dialog->whileAsked = [&] {
        QFile::remove(made.torrentPath);
        if (change == "replaced") {
            QVERIFY(QFile::copy(other.torrentPath, made.torrentPath));
        } else if (change == "grown") {
            QVERIFY(dravik_test::writeFile(made.torrentPath, read + QByteArray(100000, 'x')));
        }
    };
    const int rows = model()->rowCount();
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    QCOMPARE(model()->rowCount(), rows + 1);
    TreeItem* item = lastItem();
    QCOMPARE(item->hash(), hashBase64(made.v1()));
    const QString copy = torrentsFolder() + made.hex() + ".torrent";
    QCOMPARE(dravik_test::readFile(copy), read);
    QVERIFY(userOnly(copy));
    QVERIFY(model()->removeItemById(item->id(), 0));
}

void TestTorrentEngine::removalWithAndWithoutFiles()
{
    const MadeTorrent made = dravik_test::makeTorrent(m_root + "/seed-remove", "removed-content",
                                                      {{"x.bin", 50000}}, true);
    m_seed->seed(made);
    for (const int withFiles : {0, 1}) {
        model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
        TreeItem* item = lastItem();
        const int id = item->id();
        start(item);
        TorrentManager::instance()->handleFor(id).connect_peer(
            {lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
        // The resume data of the finished torrent reaches the disk with the next pass.
        int requested = 0;
        QVERIFY(QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                                          Q_RETURN_ARG(int, requested), Q_ARG(bool, false)));
        QVERIFY(requested >= 1);
        QTRY_VERIFY(QFile::exists(torrentsFolder() + made.hex() + ".fastresume"));
        QVERIFY(userOnly(torrentsFolder() + made.hex() + ".fastresume"));
        QVERIFY(userOnly(torrentsFolder() + made.hex() + ".torrent"));

        QVERIFY(model()->removeItemById(id, withFiles));
        QTRY_VERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
        QVERIFY(!QFile::exists(torrentsFolder() + made.hex() + ".torrent"));
        QVERIFY(!QFile::exists(torrentsFolder() + made.hex() + ".fastresume"));
        const QString data = m_downloads + "/removed-content/x.bin";
        if (withFiles) {
            QTRY_VERIFY(!QFile::exists(data));
        } else {
            QVERIFY(QFile::exists(data));
        }
        // Its handle is gone: operations on the id do nothing.
        QTRY_VERIFY(!TorrentManager::instance()->handleFor(id).is_valid());
        // Nothing of it is kept for the id (not even a handle to nothing).
        QVERIFY(TorrentManager::instance()->handleFor(id) == lt::torrent_handle());
        QVERIFY(!TorrentManager::instance()->resumeTorrent(id));
        QVERIFY(!TorrentManager::instance()->readdTorrent(id));
        TorrentManager::instance()->on_pauseTaskWithID(id, DownloadType::TorrentFile);
        QVERIFY(torrentContentPath(TorrentManager::instance()->handleFor(id)).isEmpty());
    }
}

void TestTorrentEngine::fileErrorMakesAnErrorItem()
{
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-error", "cannot-write.bin", {}, true, 40000);
    m_seed->seed(made);
    // A folder below a regular file cannot be made, not even by root.
    QFile blocker(m_root + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    utilities::writeSetting(utilities::Setting::VideoFolder, m_root + "/blocker/dl");
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    start(item);
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eERROR, kTransferTimeout);
    QVERIFY(!item->errorDescription().isEmpty());
    QCOMPARE(model()->index(item->row(), 2).data().toString(),
             QStringLiteral("Error: ") + item->errorDescription());
    QVERIFY(model()->removeItemById(item->id(), 0));
}

void TestTorrentEngine::hostileNameStaysInsideTheSavePath()
{
    // Metadata that names its content with parent-folder steps: the content path that deletion
    // is handed must stay inside the save path.
    const QByteArray pieces(20, '\0');
    const QList<QByteArray> torrents = {
        "d4:infod6:lengthi10e4:name10:../../evil12:piece lengthi16384e6:pieces20:" + pieces + "ee",
        "d4:infod5:filesld6:lengthi10e4:pathl2:..2:..3:etc1:xeee4:name2:ok12:piece "
        "lengthi16384e6:pieces20:" +
            pieces + "ee",
    };
    int id = 424242;
    for (const QByteArray& torrent : torrents) {
        const QString path = m_root + QStringLiteral("/hostile%1.torrent").arg(id);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(torrent);
        file.close();
        const lt::torrent_handle handle =
            TorrentManager::instance()->addTorrent(path, id, false, m_downloads, nullptr);
        QVERIFY(handle.is_valid());
        const QString content = torrentContentPath(handle);
        QVERIFY(!content.isEmpty());
        QVERIFY2(utilities::isPathInsideFolder(content, m_downloads), qPrintable(content));
        TorrentManager::instance()->on_deleteTaskWithID(id, DownloadType::TorrentFile, 0);
        ++id;
    }
}

void TestTorrentEngine::resumeDataPass_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("pausedStatus");
    QTest::newRow("incomplete: paused") << false << int(ItemDC::ePAUSED);
    QTest::newRow("complete: finished") << true << int(ItemDC::eFINISHED);
}

void TestTorrentEngine::resumeDataPass()
{
    QFETCH(bool, complete);
    QFETCH(int, pausedStatus);
    // Only this test's torrents in the session, so the pass's count is theirs.
    while (lastItem()) {
        QVERIFY(model()->removeItemById(lastItem()->id(), 0));
    }
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    const auto pass = [](bool fully) {
        int count = -1;
        QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                                  Q_RETURN_ARG(int, count), Q_ARG(bool, fully));
        return count;
    };

    // A magnet link that finds no peer keeps fetching its metadata.
    model()->addItemsToModel({QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'a')},
                             DownloadType::Unknown);
    start(lastItem());
    // A torrent whose data is already there (complete) or not (incomplete).
    const QString name = QStringLiteral("resume-%1.bin").arg(complete);
    const MadeTorrent made = dravik_test::makeTorrent(
        complete ? m_downloads : m_root + "/seed-resume", name, {}, true, 40000);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    start(item);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QTRY_VERIFY(handle.status({}).state > lt::torrent_status::checking_files &&
                handle.status({}).state != lt::torrent_status::checking_resume_data);
    QTRY_COMPARE(handle.status({}).is_seeding, complete);
    // Even a full pass asks only the torrent with metadata.
    QCOMPARE(pass(true), 1);

    model()->pauseItem(item);
    QCOMPARE(int(item->status()), pausedStatus);
    QTRY_VERIFY(handle.status({}).flags & lt::torrent_flags::paused);
    // Its status changed since the last pass: asked once more; then left alone.
    QCOMPARE(pass(true), 1);
    QTRY_COMPARE(pass(true), 0);
    QCOMPARE(int(item->status()), pausedStatus);
    // Continued, it is asked again.
    start(item);
    QCOMPARE(pass(true), 1);
    QVERIFY(model()->removeItemById(item->id(), 1));
    QVERIFY(model()->removeItemById(lastItem()->id(), 0));
}

void TestTorrentEngine::resumeDataIsSavedWhenWhatItHoldsChanges_data()
{
    QTest::addColumn<bool>("complete");
    QTest::newRow("uploaded to a peer") << true;
    QTest::newRow("downloaded from a peer") << false;
}

void TestTorrentEngine::resumeDataIsSavedWhenWhatItHoldsChanges()
{
    QFETCH(bool, complete);
    const auto pass = [] {
        int count = -1;
        QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                                  Q_RETURN_ARG(int, count), Q_ARG(bool, false));
        return count;
    };
    while (lastItem()) {
        QVERIFY(model()->removeItemById(lastItem()->id(), 0));
    }
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    // Complete in the download folder, it seeds once checked; or it waits for a peer to fetch
    // from. Its first pass saves it.
    const QString name = QStringLiteral("idle-%1.bin").arg(complete);
    const MadeTorrent made = dravik_test::makeTorrent(
        complete ? m_downloads : m_root + "/seed-idle", name, {}, true, 300000);
    const QString resumeFile = torrentsFolder() + made.hex() + ".fastresume";
    const auto settled = [complete](const lt::torrent_handle& handle) {
        const lt::torrent_status status = handle.status({});
        return complete ? status.is_seeding : status.state == lt::torrent_status::downloading;
    };
    const int id = 515151;
    lt::torrent_handle handle =
        TorrentManager::instance()->addTorrent(made.torrentPath, id, false, m_downloads, nullptr);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    QTRY_VERIFY_WITH_TIMEOUT(settled(handle), kTransferTimeout);
    QCOMPARE(pass(), 1);
    QTRY_VERIFY(QFile::exists(resumeFile));

    // Started again from that resume data, as at the next start: libtorrent marks it changed as
    // the seconds of its seeding or waiting go by, yet nothing the file holds has moved.
    TorrentManager::instance()->session().remove_torrent(handle);
    QTRY_VERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
    handle =
        TorrentManager::instance()->addTorrent(made.torrentPath, id, false, m_downloads, nullptr);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    QTRY_VERIFY_WITH_TIMEOUT(settled(handle), kTransferTimeout);
    QTRY_VERIFY(handle.status({}).need_save_resume);
    QCOMPARE(pass(), 0);
    QFile(resumeFile).remove();

    // A peer fetches it, or it fetches from a peer: saved once its status shows the transfer
    // (at the latest the pass after it), then left alone.
    dravik_test::SeedPeer peer;
    if (complete) {
        const lt::torrent_handle fetching = peer.fetch(made, m_root + "/leech-idle");
        fetching.connect_peer({lt::make_address("127.0.0.1"),
                               std::uint16_t(TorrentManager::instance()->listenPort())});
        QTRY_VERIFY_WITH_TIMEOUT(fetching.status({}).is_seeding, kTransferTimeout);
        QTRY_VERIFY(handle.status({}).all_time_upload >= made.payload());
    } else {
        peer.seed(made);
        handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(peer.port())});
        QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, kTransferTimeout);
    }
    int saves = 0;
    QTRY_VERIFY((saves += pass()) > 0);
    QCOMPARE(saves, 1);
    QCOMPARE(pass(), 0);
    // The file written holds the transfer.
    QTRY_VERIFY(QFile::exists(resumeFile));
    const lt::add_torrent_params saved = readResumeFile(resumeFile);
    if (complete) {
        QVERIFY(saved.total_uploaded >= made.payload());
    } else {
        QCOMPARE(saved.have_pieces.count(), made.info->num_pieces());
    }
    TorrentManager::instance()->on_deleteTaskWithID(id, DownloadType::TorrentFile, 0);
}

void TestTorrentEngine::downloadedTorrentFileIsReplacedOnlyWhenAdded()
{
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-fetched", "fetched.bin", {}, true, 20000);
    const QString broken = m_root + "/broken.torrent";
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("d8:announce");
    file.close();
    const QStringList payloads = {broken, made.torrentPath};
    QList<int> plainIds;
    for (const QString& payload : payloads) {
        model()->addItemsToModel({"http://127.0.0.1:9/" + QFileInfo(payload).fileName()},
                                 DownloadType::Unknown);
        ItemDC report = *lastItem();
        report.setDownloadedFileName(payload);
        report.setStatus(ItemDC::eFINISHED);
        model()->on_ItemDCchange(report);
        plainIds << report.id();
    }
    // What the scheduler does when such a task ends.
    for (const QString& payload : payloads) {
        model()->addItemsToModel({payload}, DownloadType::TorrentFile);
    }
    QVERIFY(model()->findItemById(plainIds[0])); // its torrent could not be added
    QVERIFY(!model()->findItemById(plainIds[1]));
    QCOMPARE(lastItem()->downloadedFileName(), QStringLiteral("fetched.bin"));
    QVERIFY(model()->removeItemById(lastItem()->id(), 0));
    QVERIFY(model()->removeItemById(plainIds[0], 0));
}

// A transfer that ends between two state updates leaves the last status seen older than it:
// the resume data written at exit still holds it.
void TestTorrentEngine::resumeDataAtExitHoldsTheLastTransfer()
{
    const MadeTorrent made =
        dravik_test::makeTorrent(m_downloads, "exit-seed.bin", {}, true, 300000);
    const QString resumeFile = torrentsFolder() + made.hex() + ".fastresume";
    const int id = 525252;
    const lt::torrent_handle handle =
        TorrentManager::instance()->addTorrent(made.torrentPath, id, false, m_downloads, nullptr);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, kTransferTimeout);
    int saves = 0;
    QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                              Q_RETURN_ARG(int, saves), Q_ARG(bool, false));
    QVERIFY(saves >= 1);
    QTRY_VERIFY(QFile::exists(resumeFile));
    QVERIFY(QFile::remove(resumeFile));

    dravik_test::SeedPeer leech;
    const lt::torrent_handle fetching = leech.fetch(made, m_root + "/leech-exit");
    fetching.connect_peer(
        {lt::make_address("127.0.0.1"), std::uint16_t(TorrentManager::instance()->listenPort())});
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).all_time_upload >= made.payload(), kTransferTimeout);
    TorrentManager::instance()->saveState();
    QTRY_VERIFY(QFile::exists(resumeFile));
    const lt::add_torrent_params saved = readResumeFile(resumeFile);
    QVERIFY(saved.total_uploaded >= made.payload());
}

// A disk that stops taking a resume file (a hung network share, say) holds up that file only:
// the session goes on transferring and reporting meanwhile, and the file is written whole once
// the disk takes it.
void TestTorrentEngine::stoppedResumeWriteStallsNoTransfer()
{
    const MadeTorrent idle =
        dravik_test::makeTorrent(m_downloads, "stopped-disk.bin", {}, true, 100000);
    const int id = 535353;
    const lt::torrent_handle handle =
        TorrentManager::instance()->addTorrent(idle.torrentPath, id, false, m_downloads, nullptr);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, kTransferTimeout);
    // Resume files are written to a temporary name first, then renamed.
    StoppedFile stopped(torrentsFolder() + idle.hex() + ".fastresume.part", 2 * kTransferTimeout);
    QVERIFY(stopped.made());
    int asked = 0;
    QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                              Q_RETURN_ARG(int, asked), Q_ARG(bool, true));
    QVERIFY(asked >= 1);
    QTRY_VERIFY(threadWaitsOnFifo());

    const MadeTorrent fetched = dravik_test::makeTorrent(m_root + "/seed-while-stopped",
                                                         "while-stopped.bin", {}, true, 300000);
    m_seed->seed(fetched);
    model()->addItemsToModel({fetched.torrentPath}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    start(item);
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(fetched, m_downloads));
    QVERIFY(threadWaitsOnFifo());

    const QByteArray written = stopped.release();
    lt::error_code ec;
    const lt::add_torrent_params resume =
        lt::read_resume_data({written.constData(), written.size()}, ec);
    QVERIFY2(!ec, ec.message().c_str());
    QCOMPARE(resume.info_hashes, idle.info->info_hashes());
    QTRY_VERIFY(QFileInfo::exists(torrentsFolder() + idle.hex() + ".fastresume"));
    QVERIFY(!QFileInfo::exists(torrentsFolder() + idle.hex() + ".fastresume.part"));
    QFile::remove(torrentsFolder() + idle.hex() + ".fastresume");
    TorrentManager::instance()->on_deleteTaskWithID(id, DownloadType::TorrentFile, 0);
    QVERIFY(model()->removeItemById(item->id(), 0));
}

DRAVIK_TEST_MAIN(TestTorrentEngine)

#include "tst_torrentengine.moc"
