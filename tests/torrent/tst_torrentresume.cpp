// How soon a paused torrent receives data again, against a seed that never calls its peers
// itself: transmission-cli, found through opentracker, as users meet them. libtorrent waits a
// minute before it calls a peer it has just dropped; a resume must not.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/externalserver.h"
#include "support/testmain.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/torrent_status.hpp>

using dravik_test::accepting;
using dravik_test::MadeTorrent;
using dravik_test::trackedPeers;
using dravik_test::TransmissionSeed;
using dravik_test::withTracker;

namespace {

const int kStartTimeout = 30000;
// libtorrent's own wait is 60 s; a seed called at once sends within its next unchoke round
// (transmission's come every 10 s).
const int kFlowsAgainTimeout = 20000;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* lastItem()
{
    auto* root = static_cast<TreeItem*>(model()->rootItem());
    return root->childCount() ? root->child(root->childCount() - 1) : nullptr;
}

// What the scheduler does when it starts a torrent item.
void start(TreeItem* item)
{
    item->setStatus(ItemDC::eSTARTING);
    QVERIFY(TorrentManager::instance()->resumeTorrent(item->id()));
}

// Bytes of the torrent on disk (the transfer counters start again at each resume).
qint64 bytesDone(const lt::torrent_handle& handle)
{
    return handle.status(lt::torrent_handle::query_accurate_download_counters).total_done;
}

class AcceptingDialog : public AddTorrentDialogInterface
{
public:
    QElapsedTimer askedAt;

    bool confirmTorrentFile(lt::add_torrent_params&) override { return true; }
    bool confirmMagnetMetadata(const lt::torrent_handle&, QStringList& chosen) override
    {
        chosen = QStringList{QStringLiteral("2")};
        askedAt.start();
        return true;
    }
};

} // namespace

class TestTorrentResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dataFlowsAgainSoonAfterAPause_data();
    void dataFlowsAgainSoonAfterAPause();

private:
    QString m_root;
    QString m_downloads;
    std::shared_ptr<AcceptingDialog> m_dialog;
};

void TestTorrentResume::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("transmission-cli")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("opentracker")).isEmpty()) {
        QSKIP("transmission-cli and opentracker are needed (scripts/install-deps.sh)");
    }
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, true);
    dravik_test::installLoopbackSession();
    m_dialog = std::make_shared<AcceptingDialog>();
    installAddTorrentDialog(m_dialog);
    TorrentManager::instance();
}

void TestTorrentResume::dataFlowsAgainSoonAfterAPause_data()
{
    QTest::addColumn<bool>("magnet");
    QTest::newRow("paused and continued by the user") << false;
    QTest::newRow("magnet paused for the add-torrent question") << true;
}

void TestTorrentResume::dataFlowsAgainSoonAfterAPause()
{
    QFETCH(bool, magnet);
    const QString name = QStringLiteral("resume-%1.bin").arg(magnet ? "magnet" : "file");
    // 6 MB at 250 kB/s: the transfer outlasts the wait being measured.
    const MadeTorrent made =
        dravik_test::makeTorrent(m_root + "/seed-" + name, name, {}, true, 6000000);
    dravik_test::OpenTracker tracker({made.hex()});
    QVERIFY2(tracker.start(), qPrintable(tracker.error()));
    const QString torrentPath = withTracker(made, tracker.announceUrl());
    TransmissionSeed seed(m_root + "/home-" + name, made.contentParent, torrentPath, 250);
    QVERIFY(seed.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(accepting(seed.port), kStartTimeout);
    // The seed is on the tracker's list before we ask it for peers.
    QTRY_VERIFY2_WITH_TIMEOUT(trackedPeers(tracker, made) > 0, seed.process.readAll().constData(),
                              kStartTimeout);

    const QString link =
        magnet ? made.magnet() + QStringLiteral("&tr=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(tracker.announceUrl()))
               : torrentPath;
    model()->addItemsToModel({link}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QVERIFY(item);
    start(item);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QVERIFY(handle.is_valid());

    QElapsedTimer resumed;
    qint64 before = 0;
    if (magnet) {
        // Paused for the question when the metadata came, and resumed when it was accepted.
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->askedAt.isValid(), kStartTimeout);
        resumed = m_dialog->askedAt;
        m_dialog->askedAt.invalidate();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(bytesDone(handle) > 100000, kStartTimeout);
        model()->pauseItem(item);
        QTRY_VERIFY(handle.status({}).flags & lt::torrent_flags::paused);
        QCOMPARE(item->status(), ItemDC::ePAUSED);
        before = bytesDone(handle);
        model()->continueItem(item);
        QCOMPARE(item->status(), ItemDC::eQUEUED);
        start(item);
        resumed.start();
    }
    QTRY_VERIFY_WITH_TIMEOUT(bytesDone(handle) > before + 50000, kFlowsAgainTimeout);
    qInfo("data flowed again %lld ms after the resume", resumed.elapsed());
    QVERIFY(bytesDone(handle) < made.payload());
    QVERIFY(model()->removeItemById(item->id(), 1));
}

DRAVIK_TEST_MAIN(TestTorrentResume)

#include "tst_torrentresume.moc"
