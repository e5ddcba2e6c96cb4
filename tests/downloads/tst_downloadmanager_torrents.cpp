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
    void surplusTorrentsWaitAndStartAsOthersFinish();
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

DRAVIK_TEST_MAIN(TestDownloadManagerTorrents)

#include "tst_downloadmanager_torrents.moc"
