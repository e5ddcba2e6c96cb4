// Moving a torrent's storage through the torrent manager: never over files already in the
// target, a failure reported by the listener with its reason, and no move for a relative target
// or for the folder the torrent is already in.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QAbstractItemModelTester>
#include <QDir>

#include <libtorrent/torrent_status.hpp>

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

// The torrent list is a tree. initTestCase takes this root's first child as the one torrent it
// added, so the model must start empty.
TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

// Asks libtorrent for a status that has only the save path filled in (query_save_path), then
// converts that std::string to a QString.
QString savePathOf(const lt::torrent_handle& handle)
{
    return QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path);
}

} // namespace

// The test slots share one torrent and run in declaration order. refusedTargets and
// sameNamedFileInTargetIsKept expect the data still in m_downloads, and moveIntoFreeFolder moves
// it away, so it must stay last.
class TestTorrentStorageMove : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedTargets_data();
    void refusedTargets();
    void sameNamedFileInTargetIsKept();
    void moveIntoFreeFolder();

private:
    QString m_downloads;
    int m_id = -1;
    lt::torrent_handle m_handle;
    dravik_test::MadeTorrent m_torrent;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // Items from the listener's failure and success signals. Each test clears its list before
    // starting a move, then waits for the list to grow.
    QList<ItemDC> m_failures;
    QList<ItemDC> m_moves;
    QByteArray m_content;
};

void TestTorrentStorageMove::initTestCase()
{
    const QString folder = dravik_test::TestEnvironment::root();
    m_downloads = folder + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Creates movie.bin in m_downloads, so the torrent's data sit in the folder that every move
    // starts from.
    m_torrent =
        dravik_test::makeTorrent(m_downloads, QStringLiteral("movie.bin"), {}, true, 300000);
    m_content = readFile(m_downloads + QStringLiteral("/movie.bin"));
    model()->addItemsToModel({m_torrent.torrentPath}, DownloadType::Unknown);
    // The first top-level item is the torrent just added. Its id is the key for the manager's
    // handle and for later model lookups.
    m_id = root()->child(0)->id();
    m_handle = TorrentManager::instance()->handleFor(m_id);
    QVERIFY(m_handle.is_valid());
    // Queued to this thread: the listener emits on libtorrent's.
    connect(TorrentsListener::instance(), &TorrentsListener::storageMoveFailed, this,
            [this](ItemDC item) { m_failures << item; });
    connect(TorrentsListener::instance(), &TorrentsListener::torrentMoved, this,
            [this](ItemDC item) { m_moves << item; });
}

void TestTorrentStorageMove::refusedTargets_data()
{
    QTest::addColumn<QString>("target");
    // The empty, relative and "." targets are not absolute paths. The last two rows name
    // m_downloads itself: with "/./sub/../", path cleaning drops "." and "sub/..", which leaves
    // just the folder.
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("elsewhere/films");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("same, trailing separator") << m_downloads + QStringLiteral("/");
    QTest::newRow("same, spelled differently") << m_downloads + QStringLiteral("/./sub/../");
}

void TestTorrentStorageMove::refusedTargets()
{
    QFETCH(QString, target);
    const QString before = savePathOf(m_handle);
    // A refused target makes moveStorage return false and leaves the handle's save path unchanged.
    QVERIFY(!TorrentManager::instance()->moveStorage(m_handle, target));
    QCOMPARE(savePathOf(m_handle), before);
    QVERIFY(!TorrentManager::instance()->moveStorage(lt::torrent_handle(), m_downloads + "/x"));
}

void TestTorrentStorageMove::sameNamedFileInTargetIsKept()
{
    const QString target = dravik_test::TestEnvironment::root() + QStringLiteral("/taken");
    QDir().mkpath(target);
    // A different file with the torrent's file name already sits in the target.
    QVERIFY(writeFile(target + QStringLiteral("/movie.bin"), "the user's own movie"));
    m_failures.clear();
    // True only means the move was started. The clash comes later as one storageMoveFailed signal,
    // waited for up to ten seconds.
    QVERIFY(TorrentManager::instance()->moveStorage(m_handle, target));
    QTRY_COMPARE_WITH_TIMEOUT(m_failures.size(), 1, 10000);
    QCOMPARE(m_failures[0].id(), m_id);
    // The reason names the clash, not libtorrent's empty error.
    QCOMPARE(m_failures[0].errorDescription(), QStringLiteral("File exists: movie.bin"));
    // Neither copy is touched: the user's file keeps its text and the source keeps its original
    // bytes.
    QCOMPARE(readFile(target + QStringLiteral("/movie.bin")), QByteArray("the user's own movie"));
    QCOMPARE(readFile(m_downloads + QStringLiteral("/movie.bin")), m_content);
    // cleanPath on both sides means a trailing separator or a "." part does not fail the
    // comparison.
    QCOMPARE(QDir::cleanPath(savePathOf(m_handle)), QDir::cleanPath(m_downloads));
}

void TestTorrentStorageMove::moveIntoFreeFolder()
{
    const QString target = dravik_test::TestEnvironment::root() + QStringLiteral("/films");
    m_moves.clear();
    QVERIFY(QDir().mkpath(target));
    QVERIFY(TorrentManager::instance()->moveStorage(m_handle, target));
    // Success arrives later as one torrentMoved signal, carrying the item with its new save path.
    QTRY_COMPARE_WITH_TIMEOUT(m_moves.size(), 1, 10000);
    QCOMPARE(m_moves[0].id(), m_id);
    QCOMPARE(QDir::cleanPath(m_moves[0].torrentSavePath()), target);
    QCOMPARE(readFile(target + QStringLiteral("/movie.bin")), m_content);
    QVERIFY(!QFile::exists(m_downloads + QStringLiteral("/movie.bin")));
    // The item follows, so the next start finds the files.
    QTRY_COMPARE(QDir::cleanPath(model()->findItemById(m_id)->torrentSavePath()), target);
}

DRAVIK_TEST_MAIN(TestTorrentStorageMove)
#include "tst_torrentdetails_move.moc"
