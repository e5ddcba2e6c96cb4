// Against BitTorrent programs no one here wrote: transmission-cli seeds and Dravik downloads,
// then Dravik seeds and aria2c downloads. The peers meet directly on loopback (connect_peer);
// each program gets its own HOME.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <libtorrent/torrent_status.hpp>

using dravik_test::accepting;
using dravik_test::freePort;

namespace {

// Checks that Dravik's torrent code works with outside BitTorrent clients, using one generated
// two-file torrent. initTestCase builds the torrent and its data and points Dravik's download
// folder at a scratch directory. downloadsFromTransmission then adds the torrent to the download
// model, gets it from the seeder, and records the item id. seedsToAria2 reuses that id to serve
// the finished copy, so the two slots must run in that order. The helpers below give each child
// process its own home and make sure it is shut down.
const int kTimeout = 60000;

// Creates the home first, then copies the whole system environment so PATH and the rest stay
// intact. Only HOME and XDG_CONFIG_HOME are overridden, so any config the client writes lands
// under that directory.
QProcessEnvironment environmentWithHome(const QString& home)
{
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    return environment;
}

// Does nothing for a process that already exited. Otherwise it asks politely, waits up to 5 s, and
// only then kills and waits with Qt's default timeout.
void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

} // namespace

class TestTorrentInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadsFromTransmission();
    void seedsToAria2();

private:
    QString m_root;
    QString m_downloads;
    dravik_test::MadeTorrent m_made;
    // Stays -1 unless downloadsFromTransmission added the torrent; seedsToAria2 checks it before
    // touching the handle.
    int m_itemId = -1;
};

void TestTorrentInterop::initTestCase()
{
    // Skips before any setup runs, so nothing is written when a client is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("transmission-cli")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("aria2c")).isEmpty()) {
        QSKIP("transmission-cli and aria2c are needed (scripts/install-deps.sh installs them)");
    }
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    // sameContent later compares against m_downloads, so the video folder setting must point
    // there.
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    m_made = dravik_test::makeTorrent(m_root + "/transmission-data", "interop",
                                      {{"first.bin", 700000}, {"second.bin", 123457}}, true);
}

void TestTorrentInterop::downloadsFromTransmission()
{
    const quint16 port = freePort();
    QProcess transmission;
    transmission.setProcessEnvironment(environmentWithHome(m_root + "/transmission-home"));
    transmission.setProcessChannelMode(QProcess::MergedChannels);
    // Passing the data's parent as the working directory lets transmission find the existing files
    // and seed them.
    transmission.start(QStringLiteral("transmission-cli"),
                       {"-w", m_made.contentParent, "-p", QString::number(port), "-M", "-g",
                        m_root + "/transmission-home/config", m_made.torrentPath});
    QVERIFY(transmission.waitForStarted());
    // Waits until the port actually listens before Dravik starts dialling it.
    QTRY_VERIFY_WITH_TIMEOUT(accepting(port), kTimeout);

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->addItemsToModel({m_made.torrentPath}, DownloadType::Unknown);
    auto* root = static_cast<TreeItem*>(model->rootItem());
    // Exactly one child is expected, so the model must start empty.
    QCOMPARE(root->childCount(), 1);
    TreeItem* item = root->child(0);
    m_itemId = item->id();
    item->setStatus(ItemDC::eSTARTING);
    QVERIFY(TorrentManager::instance()->resumeTorrent(m_itemId));
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(m_itemId);
    // transmission verifies its copy before it serves it: ask again until it answers.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Dials only while no peer is connected, so each poll does not stack up duplicate
            // connections.
            if (handle.status({}).num_peers == 0) {
                handle.connect_peer({lt::make_address("127.0.0.1"), port});
            }
            // Reaching eSEEDING is the signal that every piece arrived.
            return item->status() == ItemDC::eSEEDING;
        }(),
        kTimeout);
    // The client is stopped before the files are compared.
    stop(transmission);
    QVERIFY(dravik_test::sameContent(m_made, m_downloads));
}

void TestTorrentInterop::seedsToAria2()
{
    // Fails fast if the previous slot did not leave a torrent to seed.
    QVERIFY(m_itemId != -1);
    const QString target = m_root + "/aria2-data";
    QDir().mkpath(target);
    const quint16 port = freePort();
    QProcess aria2;
    aria2.setProcessEnvironment(environmentWithHome(m_root + "/aria2-home"));
    aria2.setProcessChannelMode(QProcess::MergedChannels);
    // DHT, LPD and peer exchange are off, so Dravik's direct connection is the only way to find a
    // peer. With --seed-time=0, aria2 exits as soon as it has everything, and --bt-stop-timeout=60
    // ends it after 60 s without progress.
    aria2.start(QStringLiteral("aria2c"),
                {"--no-conf=true", "--dir=" + target, "--listen-port=" + QString::number(port),
                 "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                 "--enable-peer-exchange=false", "--seed-time=0", "--bt-stop-timeout=60",
                 "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
                 m_made.torrentPath});
    QVERIFY(aria2.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(accepting(port), kTimeout);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(m_itemId);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (aria2.state() == QProcess::Running && handle.status({}).num_peers == 0) {
                handle.connect_peer({lt::make_address("127.0.0.1"), port});
            }
            // aria2 exiting is the completion signal; connect attempts stop once it is no longer
            // running.
            return aria2.state() == QProcess::NotRunning;
        }(),
        kTimeout);
    const QByteArray output = aria2.readAll();
    // The merged output becomes the failure message.
    QVERIFY2(aria2.exitStatus() == QProcess::NormalExit && aria2.exitCode() == 0,
             output.constData());
    QVERIFY(dravik_test::sameContent(m_made, target));
    // Confirms that at least the whole payload went out through this handle, not just that aria2
    // finished.
    QVERIFY(handle.status({}).total_payload_upload >= m_made.payload());
}

DRAVIK_TEST_MAIN(TestTorrentInterop)

#include "tst_torrentinterop.moc"
