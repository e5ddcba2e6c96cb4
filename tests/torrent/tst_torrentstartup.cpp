// The stored torrents re-added at a start: the list is there at once and the session takes them
// in the background; what the user does to a torrent meanwhile (pause, remove, open, quit) is
// done once the session has it, and the files kept for it stay what they were.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "torrentfixture.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

namespace {

// Enough that the session is still taking them when the list is used.
const int kStoredTorrents = 300;
const int kSettleTimeout = 60000;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A torrent the list holds as a start finds it: its content complete in `folder`, its metadata
// file and (unless `withResume` is false) its resume file, every piece there, in the torrents
// folder.
struct Stored
{
    TreeItem* item = nullptr;
    int id = -1; // kept: the item may be gone
    QString hex;
    QString content;
};

Stored storeTorrent(TreeItem* list, const QString& folder, const QString& name,
                    ItemDC::eSTATUSDC status, bool withResume = true)
{
    Stored stored;
    const QByteArray data = name.toUtf8().repeated(40);
    stored.content = folder + QLatin1Char('/') + name;
    writeFile(stored.content, data);
    lt::file_storage files;
    files.add_file(name.toStdString(), data.size());
    lt::create_torrent creator(files, 16384, lt::create_torrent::v1_only);
    creator.set_hash(lt::piece_index_t(0), lt::hasher(data.constData(), data.size()).final());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    const auto info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    stored.hex = infoHashToHex(torrentInfoHash(info->info_hashes()));
    writeFile(torrentsFolder() + stored.hex + QStringLiteral(".torrent"),
              QByteArray(bytes.data(), int(bytes.size())));
    if (withResume) {
        lt::add_torrent_params resume;
        resume.ti = info;
        resume.info_hashes = info->info_hashes();
        resume.save_path = folder.toStdString();
        resume.have_pieces.resize(info->num_pieces(), true);
        const std::vector<char> resumeBytes = lt::write_resume_data_buf(resume);
        writeFile(torrentsFolder() + stored.hex + QStringLiteral(".fastresume"),
                  QByteArray(resumeBytes.data(), int(resumeBytes.size())));
    }
    stored.item = new TreeItem(folder + QLatin1Char('/') + name + QStringLiteral(".torrent"), list);
    stored.item->setDownloadType(DownloadType::TorrentFile);
    stored.item->setSource(QStringLiteral("Torrent"));
    const lt::sha1_hash hash = torrentInfoHash(info->info_hashes());
    stored.item->setHash(QString::fromLatin1(QByteArray(hash.data(), 20).toBase64()));
    stored.item->setTorrentSavePath(folder);
    stored.item->setDownloadedFileName(name);
    stored.item->setTorrentFilesPriorities({QStringLiteral("2")});
    stored.item->setSize(data.size());
    stored.item->setSizeCurrDownl(data.size());
    stored.item->setStoredStatus(status);
    stored.id = stored.item->id();
    list->appendChild(stored.item);
    return stored;
}

bool allSettled(const QList<Stored>& torrents)
{
    return std::none_of(torrents.begin(), torrents.end(), [](const Stored& stored) {
        return TorrentManager::instance()->isAddPending(stored.id);
    });
}

int sessionTorrents()
{
    return int(TorrentManager::instance()->session().get_torrents().size());
}

} // namespace

class TestTorrentStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listIsThereBeforeTheSessionHasItsTorrents();
    void whatIsDoneMeanwhileHoldsOnceTheSessionHasThem_data();
    void whatIsDoneMeanwhileHoldsOnceTheSessionHasThem();
    void openingATorrentWaitsForIt();
    void storedTorrentTheSessionCannotTakeFails_data();
    void storedTorrentTheSessionCannotTakeFails();
    void quittingMeanwhileKeepsEveryResumeFile();

private:
    // kStoredTorrents seeding torrents in a fresh list, the model given it and re-adding them.
    QList<Stored> startWithStoredSeeds();

    QString m_root;
    QString m_downloads;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestTorrentStartup::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::DeleteToRecycleBin, false);
    dravik_test::installLoopbackSession();
    // Fatal: QtTest's reporting formats every check, thousands of them with these lists.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
}

void TestTorrentStartup::init()
{
    // The exit of the last test's session took the listener's reports from the list, as a quit
    // does; a start makes them anew.
    TorrentsListener* listener = TorrentsListener::instance();
    connect(listener, &TorrentsListener::statusChange, model(),
            &DownloadCollectionModel::on_statusChange, Qt::UniqueConnection);
    connect(listener, &TorrentsListener::sizeCurrDownlChange, model(),
            &DownloadCollectionModel::on_sizeCurrDownlChange, Qt::UniqueConnection);
    connect(listener, &TorrentsListener::speedChange, model(),
            &DownloadCollectionModel::on_speedChange, Qt::UniqueConnection);
    static int run = 0;
    m_downloads = m_root + QStringLiteral("/downloads%1").arg(++run);
    QDir().mkpath(m_downloads);
    QDir(torrentsFolder()).removeRecursively();
    QDir().mkpath(torrentsFolder());
}

void TestTorrentStartup::cleanup()
{
    TorrentManager::destroyInstance();
    model()->setRootItem(new TreeItem());
}

QList<Stored> TestTorrentStartup::startWithStoredSeeds()
{
    auto* list = new TreeItem();
    QList<Stored> stored;
    for (int i = 0; i < kStoredTorrents; ++i) {
        stored << storeTorrent(list, m_downloads, QStringLiteral("seed-%1.bin").arg(i),
                               ItemDC::eSEEDING);
    }
    model()->setRootItem(list);
    model()->init();
    return stored;
}

void TestTorrentStartup::listIsThereBeforeTheSessionHasItsTorrents()
{
    const QList<Stored> stored = startWithStoredSeeds();
    // The list is shown as stored while the session is still taking its torrents.
    QCOMPARE(model()->rowCount(), kStoredTorrents);
    QVERIFY2(sessionTorrents() < kStoredTorrents, "the start waited for the session");
    QTRY_VERIFY_WITH_TIMEOUT(allSettled(stored), kSettleTimeout);
    QCOMPARE(sessionTorrents(), kStoredTorrents);
    // Each one seeds again, from its resume data, without a check of its files.
    for (const Stored& torrent : stored) {
        QTRY_COMPARE_WITH_TIMEOUT(int(torrent.item->status()), int(ItemDC::eSEEDING),
                                  kSettleTimeout);
        const lt::torrent_handle handle = TorrentManager::instance()->handleFor(torrent.item->id());
        QVERIFY(!(handle.status({}).flags & lt::torrent_flags::paused));
    }
}

enum class Meanwhile
{
    Pause,
    Remove,
    RemoveWithFiles,
    PauseThenStart
};
Q_DECLARE_METATYPE(Meanwhile)

void TestTorrentStartup::whatIsDoneMeanwhileHoldsOnceTheSessionHasThem_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::newRow("pause") << Meanwhile::Pause;
    QTest::newRow("pause, then start") << Meanwhile::PauseThenStart;
    QTest::newRow("remove") << Meanwhile::Remove;
    QTest::newRow("remove with files") << Meanwhile::RemoveWithFiles;
}

void TestTorrentStartup::whatIsDoneMeanwhileHoldsOnceTheSessionHasThem()
{
    QFETCH(Meanwhile, meanwhile);
    const QList<Stored> stored = startWithStoredSeeds();
    // Every one at once, as a select-all does: some are still being read, some are on their way
    // into the session, some are there.
    const bool remove = meanwhile == Meanwhile::Remove || meanwhile == Meanwhile::RemoveWithFiles;
    if (remove) {
        QList<QPair<int, int>> removals;
        for (const Stored& torrent : stored) {
            removals.append({torrent.id, meanwhile == Meanwhile::RemoveWithFiles ? 1 : 0});
        }
        QCOMPARE(model()->removeItemsById(removals), kStoredTorrents);
    } else {
        for (const Stored& torrent : stored) {
            model()->pauseItem(torrent.item);
        }
        if (meanwhile == Meanwhile::PauseThenStart) {
            for (const Stored& torrent : stored) {
                QVERIFY(TorrentManager::instance()->resumeTorrent(torrent.item->id()));
            }
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(allSettled(stored), kSettleTimeout);

    if (remove) {
        QTRY_COMPARE_WITH_TIMEOUT(sessionTorrents(), 0, kSettleTimeout);
        // Nothing of them comes back at the next start; their data goes only when asked.
        QCOMPARE(QDir(torrentsFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        const int contentLeft = QDir(m_downloads).entryList(QDir::Files).size();
        if (meanwhile == Meanwhile::RemoveWithFiles) {
            QTRY_COMPARE_WITH_TIMEOUT(QDir(m_downloads).entryList(QDir::Files).size(), 0,
                                      kSettleTimeout);
        } else {
            QCOMPARE(contentLeft, kStoredTorrents);
        }
        return;
    }
    QCOMPARE(sessionTorrents(), kStoredTorrents);
    const bool running = meanwhile == Meanwhile::PauseThenStart;
    for (const Stored& torrent : stored) {
        const lt::torrent_handle handle = TorrentManager::instance()->handleFor(torrent.item->id());
        QTRY_COMPARE_WITH_TIMEOUT(!(handle.status({}).flags & lt::torrent_flags::paused), running,
                                  kSettleTimeout);
        if (!running) {
            // A paused seed is complete.
            QTRY_COMPARE_WITH_TIMEOUT(int(torrent.item->status()), int(ItemDC::eFINISHED),
                                      kSettleTimeout);
        }
    }
    if (running) {
        for (const Stored& torrent : stored) {
            QTRY_COMPARE_WITH_TIMEOUT(int(torrent.item->status()), int(ItemDC::eSEEDING),
                                      kSettleTimeout);
        }
    }
}

void TestTorrentStartup::openingATorrentWaitsForIt()
{
    const QList<Stored> stored = startWithStoredSeeds();
    const int last = stored.last().id;
    QVERIFY(TorrentManager::instance()->isAddPending(last));
    // What opens its details or its folder gets the torrent, not nothing.
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(last);
    QVERIFY(handle.is_valid());
    QCOMPARE(torrentContentPath(handle), stored.last().content);
}

void TestTorrentStartup::storedTorrentTheSessionCannotTakeFails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("damaged metadata file") << QStringLiteral("damaged");
    QTest::newRow("listed twice") << QStringLiteral("twice");
}

void TestTorrentStartup::storedTorrentTheSessionCannotTakeFails()
{
    QFETCH(QString, fault);
    auto* list = new TreeItem();
    const Stored good =
        storeTorrent(list, m_downloads, QStringLiteral("good.bin"), ItemDC::eSEEDING);
    TreeItem* failing = nullptr;
    if (fault == QLatin1String("damaged")) {
        const Stored damaged =
            storeTorrent(list, m_downloads, QStringLiteral("damaged.bin"), ItemDC::ePAUSED);
        writeFile(torrentsFolder() + damaged.hex + QStringLiteral(".torrent"), "d4:infoi1ee");
        failing = damaged.item;
    } else {
        failing = new TreeItem(good.item->initialURL(), list);
        failing->setDownloadType(DownloadType::TorrentFile);
        failing->setHash(good.item->hash());
        failing->setTorrentSavePath(m_downloads);
        failing->setStoredStatus(ItemDC::eQUEUED);
        list->appendChild(failing);
    }
    failing->setWaitingTime(30);
    model()->setRootItem(list);
    model()->init();

    QTRY_VERIFY_WITH_TIMEOUT(!TorrentManager::instance()->isAddPending(failing->id()),
                             kSettleTimeout);
    QCOMPARE(int(failing->status()), int(ItemDC::eERROR));
    // Not tried again by itself.
    QCOMPARE(failing->waitingTime(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(good.item->status()), int(ItemDC::eSEEDING), kSettleTimeout);
    QCOMPARE(sessionTorrents(), 1);
}

void TestTorrentStartup::quittingMeanwhileKeepsEveryResumeFile()
{
    const QList<Stored> stored = startWithStoredSeeds();
    // The first one removed with its data while it is on its way, then the program quits.
    model()->removeItemsById({{stored.first().id, 1}});
    {
        DownloadManager scheduler;
        scheduler.prepareToExit();
    }
    model()->saveToFile();
    TorrentManager::destroyInstance();

    QVERIFY(!QFile::exists(stored.first().content));
    QVERIFY(!QFile::exists(torrentsFolder() + stored.first().hex + QStringLiteral(".fastresume")));
    for (const Stored& torrent : stored.mid(1)) {
        // Still what the next start needs to seed it without a check: every piece.
        const QByteArray bytes =
            readFile(torrentsFolder() + torrent.hex + QStringLiteral(".fastresume"));
        lt::error_code ec;
        const lt::add_torrent_params params =
            lt::read_resume_data({bytes.constData(), bytes.size()}, ec);
        QVERIFY2(!ec, qPrintable(torrent.hex));
        QVERIFY2(params.have_pieces.all_set() && params.have_pieces.size() == 1,
                 qPrintable(torrent.hex));
        QVERIFY(QFile::exists(torrent.content));
    }
    QCOMPARE(model()->rowCount(), kStoredTorrents - 1);
}

DRAVIK_TEST_MAIN(TestTorrentStartup)
#include "tst_torrentstartup.moc"
