// The scheduler with the real torrent engine on loopback: more torrents than the maximum, seeded
// by a second libtorrent session made here.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSet>
#include <QTimer>

#include <libtorrent/torrent_status.hpp>

namespace {

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

lt::tcp::endpoint peerAt(const dravik_test::SeedPeer& seed)
{
    return {lt::make_address("127.0.0.1"), std::uint16_t(seed.port())};
}

bool holdsAPlace(int status)
{
    return status == ItemDC::eCONNECTING || status == ItemDC::eSTARTING ||
           status == ItemDC::eDOWNLOADING || status == ItemDC::eSTALLED;
}

} // namespace

class TestDownloadManagerTorrents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stalledTorrentsGiveUpTheirPlacesByThemselves();
    void seedStoppedMidTransferLetsTheQueuedOneRun();
    // Last: it ends with the program's exit, after which the engine reports to no one.
    void surplusTorrentsWaitAndStartAsOthersFinish();

private:
    int addTorrent(const dravik_test::MadeTorrent& torrent);
};

void TestDownloadManagerTorrents::surplusTorrentsWaitAndStartAsOthersFinish()
{
    const QString folder = dravik_test::TestEnvironment::root();
    const QString downloads = folder + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads);
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, 2);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    QAbstractItemModelTester tester(model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    dravik_test::SeedPeer seed;
    QList<dravik_test::MadeTorrent> torrents;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        torrents << dravik_test::makeTorrent(folder + "/seed" + QString::number(i), name, {}, true,
                                             400000);
        seed.seed(torrents.last());
    }
    DownloadManager manager;
    QList<int> ids;
    for (const dravik_test::MadeTorrent& torrent : qAsConst(torrents)) {
        model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
        ids << root()->child(root()->childCount() - 1)->id();
    }
    QCOMPARE(root()->childCount(), 4);

    QObject watching; // the watchers below go with this test
    // At every status change: how many hold a place, and how many had finished when each one
    // left the queue.
    int mostHoldingAPlace = 0;
    QHash<int, int> finishedWhenStarted;
    connect(model(), &DownloadCollectionModel::statusChanged, &watching, [&] {
        int holding = 0;
        int finished = 0;
        for (int i = 0; i < root()->childCount(); ++i) {
            const int status = root()->child(i)->status();
            holding += holdsAPlace(status) ? 1 : 0;
            finished += status == ItemDC::eSEEDING ? 1 : 0;
        }
        mostHoldingAPlace = std::max(mostHoldingAPlace, holding);
        for (int i = 0; i < root()->childCount(); ++i) {
            const TreeItem* item = root()->child(i);
            if (item->status() != ItemDC::eQUEUED && !finishedWhenStarted.contains(item->id())) {
                finishedWhenStarted.insert(item->id(), finished);
            }
        }
    });
    // Peer discovery's stand-in: every torrent that runs is pointed at the seed.
    QTimer peers;
    connect(&peers, &QTimer::timeout, this, [&] {
        for (const int id : qAsConst(ids)) {
            const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
            const lt::torrent_status status = handle.status({});
            if (!(status.flags & lt::torrent_flags::paused) && !status.is_seeding) {
                handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});
            }
        }
    });
    peers.start(50);

    manager.startLoad();
    QCOMPARE(model()->findItemById(ids[0])->status(), ItemDC::eCONNECTING);
    QCOMPARE(model()->findItemById(ids[1])->status(), ItemDC::eCONNECTING);
    QCOMPARE(model()->findItemById(ids[2])->status(), ItemDC::eQUEUED);
    QCOMPARE(model()->findItemById(ids[3])->status(), ItemDC::eQUEUED);
    QVERIFY(TorrentManager::instance()->handleFor(ids[2]).status({}).flags &
            lt::torrent_flags::paused);
    QVERIFY(!manager.hasTasks()); // torrents are not the scheduler's tasks

    for (const int id : qAsConst(ids)) {
        QTRY_COMPARE_WITH_TIMEOUT(model()->findItemById(id)->status(), ItemDC::eSEEDING, 60000);
    }
    peers.stop();
    QVERIFY2(mostHoldingAPlace <= 2, qPrintable(QString::number(mostHoldingAPlace)));
    // The surplus started one by one, each after another had finished.
    QVERIFY(finishedWhenStarted.value(ids[2], -1) >= 1);
    QVERIFY(finishedWhenStarted.value(ids[3], -1) >= 2);
    for (const dravik_test::MadeTorrent& torrent : qAsConst(torrents)) {
        QVERIFY(dravik_test::sameContent(torrent, downloads));
    }

    // The exit keeps the session's state in the list and stops the engine; nothing later builds
    // a session again.
    model()->setTorrentSessionState(QString());
    manager.prepareToExit();
    QVERIFY(!TorrentManager::isSessionCreated());
    QVERIFY(!model()->torrentSessionState().isEmpty());
    model()->requeueItem(model()->findItemById(ids[0]));
    model()->requeueItem(model()->findItemById(ids[1]));
    emit TorrentsListener::instance()->signalTryNewtask();
    manager.startLoad();
    manager.siftDownloads();
    QVERIFY(!TorrentManager::isSessionCreated());
    QCOMPARE(model()->findItemById(ids[0])->status(), ItemDC::eQUEUED);
}

void TestDownloadManagerTorrents::init()
{
    const QString downloads = dravik_test::TestEnvironment::root() + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads);
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, 2);
    dravik_test::installLoopbackSession();
}

void TestDownloadManagerTorrents::cleanup()
{
    while (root()->childCount() > 0) {
        QVERIFY(model()->removeItemById(root()->child(0)->id(), 1));
    }
}

int TestDownloadManagerTorrents::addTorrent(const dravik_test::MadeTorrent& torrent)
{
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    return root()->child(root()->childCount() - 1)->id();
}

void TestDownloadManagerTorrents::stalledTorrentsGiveUpTheirPlacesByThemselves()
{
    const QString folder = dravik_test::TestEnvironment::root() + QStringLiteral("/stalled");
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        ids << addTorrent(dravik_test::makeTorrent(
            folder + QString::number(i), QStringLiteral("s%1.bin").arg(i), {}, true, 20000));
    }
    // Two torrents stalled just now, whose engine reports nothing more (they are paused there).
    model()->findItemById(ids[0])->setStatus(ItemDC::eSTALLED);
    model()->findItemById(ids[1])->setStatus(ItemDC::eSTALLED);
    DownloadManager manager;
    // 29.5 s later on the scheduler's clock: their places are free half a second from now.
    manager.setClock([] { return QDateTime::currentDateTimeUtc().addMSecs(29500); });
    manager.startLoad();
    TreeItem* queued = model()->findItemById(ids[2]);
    QCOMPARE(queued->status(), ItemDC::eQUEUED);
    // Nothing else happens: the scheduler's own pass starts the third.
    QTRY_VERIFY_WITH_TIMEOUT(queued->status() != ItemDC::eQUEUED, 3000);
    QVERIFY(!(TorrentManager::instance()->handleFor(ids[2]).status({}).flags &
              lt::torrent_flags::paused));
    QCOMPARE(model()->findItemById(ids[0])->status(), ItemDC::eSTALLED);
}

void TestDownloadManagerTorrents::seedStoppedMidTransferLetsTheQueuedOneRun()
{
    const QString folder = dravik_test::TestEnvironment::root() + QStringLiteral("/midway");
    // Two torrents from a slow seed that goes away, and a third from a seed that stays.
    dravik_test::SeedPeer slow;
    slow.limitUpload(100 * 1024);
    dravik_test::SeedPeer steady;
    QList<dravik_test::MadeTorrent> torrents;
    QList<lt::torrent_handle> slowSeeds;
    for (int i = 0; i < 3; ++i) {
        torrents << dravik_test::makeTorrent(folder + QString::number(i),
                                             QStringLiteral("m%1.bin").arg(i), {}, true,
                                             i < 2 ? 3000000 : 100000);
        if (i < 2) {
            slowSeeds << slow.seed(torrents.last());
        } else {
            steady.seed(torrents.last());
        }
    }
    QList<int> ids;
    for (const dravik_test::MadeTorrent& torrent : qAsConst(torrents)) {
        ids << addTorrent(torrent);
    }
    TreeItem* first = model()->findItemById(ids[0]);
    TreeItem* second = model()->findItemById(ids[1]);
    TreeItem* third = model()->findItemById(ids[2]);

    DownloadManager manager;
    // Stalled torrents hold their places for 5 s of the test's time instead of 30.
    manager.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(25); });
    manager.startLoad();
    TorrentManager::instance()->handleFor(ids[0]).connect_peer(peerAt(slow));
    TorrentManager::instance()->handleFor(ids[1]).connect_peer(peerAt(slow));
    // Both are seen downloading with a speed (the seed's share comes in bursts, so not
    // necessarily at the same moment) while the third waits.
    QSet<TreeItem*> seenDownloading;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        for (TreeItem* item : {first, second}) {
            if (item->status() == ItemDC::eDOWNLOADING && item->downloadSpeed() > 0 &&
                item->sizeCurrDownl() > 0) {
                seenDownloading.insert(item);
            }
        }
    });
    watch.start(20);
    QTRY_COMPARE_WITH_TIMEOUT(seenDownloading.size(), 2, 15000);
    watch.stop();
    QCOMPARE(third->status(), ItemDC::eQUEUED);

    for (const lt::torrent_handle& handle : qAsConst(slowSeeds)) {
        slow.session().remove_torrent(handle);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        first->status() == ItemDC::eSTALLED && second->status() == ItemDC::eSTALLED, 5000);
    QCOMPARE(third->status(), ItemDC::eQUEUED);
    QVERIFY(first->sizeCurrDownl() > 0 && first->sizeCurrDownl() < torrents[0].payload());
    // Once their time is up the third runs, and gets its data.
    QTRY_VERIFY_WITH_TIMEOUT(third->status() != ItemDC::eQUEUED, 10000);
    TorrentManager::instance()->handleFor(ids[2]).connect_peer(peerAt(steady));
    QTRY_COMPARE_WITH_TIMEOUT(third->status(), ItemDC::eSEEDING, 30000);
    QCOMPARE(first->status(), ItemDC::eSTALLED);
}

DRAVIK_TEST_MAIN(TestDownloadManagerTorrents)

#include "tst_downloadmanager_torrents.moc"
