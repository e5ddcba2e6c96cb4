// A torrent whose disk fills up, against a real full file system: a small tmpfs mounted in the
// test process's own mount namespace (made before any thread exists), which nothing outside it
// sees. The item shows the error while there is no space and goes on by itself, its error text
// gone, once there is.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"

#include <QDir>

#include <libtorrent/torrent_status.hpp>

#include <sched.h>
#include <sys/mount.h>

using dravik_test::MadeTorrent;

namespace {

bool g_privateMounts = false;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

bool mountSmallDisk(const QString& folder, const char* size)
{
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("dravik-test", QFile::encodeName(folder).constData(), "tmpfs", 0,
                   options.constData()) == 0;
}

bool growSmallDisk(const QString& folder, const char* size)
{
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("dravik-test", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT,
                   options.constData()) == 0;
}

} // namespace

class TestTorrentDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullDiskIsTriedAgainOnceFreed();

private:
    QString m_small;
};

void TestTorrentDiskFull::initTestCase()
{
    if (!g_privateMounts) {
        QSKIP("no mount namespace of its own (unshare refused)");
    }
    m_small = dravik_test::TestEnvironment::root() + QStringLiteral("/small-disk");
    QVERIFY(QDir().mkpath(m_small));
    if (!mountSmallDisk(m_small, "1m")) {
        QSKIP("a tmpfs cannot be mounted here");
    }
    utilities::writeSetting(utilities::Setting::VideoFolder, m_small);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
}

void TestTorrentDiskFull::cleanupTestCase()
{
    TorrentManager::destroyInstance();
    ::umount2(QFile::encodeName(m_small).constData(), MNT_DETACH);
}

void TestTorrentDiskFull::fullDiskIsTriedAgainOnceFreed()
{
    // 3 MB for a disk of 1 MiB: the files are allocated whole, which fails at once.
    const QString root = dravik_test::TestEnvironment::root();
    const MadeTorrent made = dravik_test::makeTorrent(root + "/seed", "big.bin", {}, true, 3000000);
    dravik_test::SeedPeer seed;
    seed.seed(made);
    model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
    auto* list = static_cast<TreeItem*>(model()->rootItem());
    TreeItem* item = list->child(list->childCount() - 1);
    item->setStatus(ItemDC::eSTARTING);
    QVERIFY(TorrentManager::instance()->resumeTorrent(item->id()));
    TorrentManager::instance()
        ->handleFor(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eERROR, 30000);
    const QString noSpace = QString::fromLocal8Bit(strerror(ENOSPC));
    QCOMPARE(item->errorDescription(), noSpace);
    const QModelIndex status = model()->index(item->row(), 2);
    QCOMPARE(status.data().toString(), QStringLiteral("Error: ") + noSpace);

    // The user makes room; nothing else is done.
    QVERIFY(growSmallDisk(m_small, "16m"));
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, 120000);
    QVERIFY(item->errorDescription().isEmpty());
    QVERIFY(!status.data().toString().contains(QLatin1String("Error")));
    QVERIFY(dravik_test::sameContent(made, m_small));
    QVERIFY(model()->removeItemById(item->id(), 1));
}

int main(int argc, char** argv)
{
    // Before the application object and libtorrent start threads: a mount namespace belongs to
    // the thread that made it, and every later thread inherits it.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTorrentDiskFull test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_torrentdiskfull.moc"
