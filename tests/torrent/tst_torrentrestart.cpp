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
#include "torrentfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <libtorrent/torrent_status.hpp>

#include <cstdio>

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

// A first run: the user adds the torrent, it downloads from the seed, the program quits.
int childDownload(const QString& torrent, int seedPort)
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    model->addItemsToModel({torrent}, DownloadType::Unknown);
    TreeItem* item = onlyItem();
    if (!item) {
        return 3;
    }
    item->setStatus(ItemDC::eSTARTING);
    TorrentManager::instance()->resumeTorrent(item->id());
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seedPort)});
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
    void restartUsesResumeDataAndFindsChangedBytesWithout();
};

void TestTorrentRestart::restartUsesResumeDataAndFindsChangedBytesWithout()
{
    const QString root = dravik_test::TestEnvironment::root();
    const QString downloads = root + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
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
