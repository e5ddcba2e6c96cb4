// Removing downloads from the list view against real files: a plain download's own recorded file
// goes to the trash or is deleted wherever it lies, and a file it keeps is named to the user; a
// torrent's own files go to the trash (its folder whole when it holds nothing else) or are
// deleted by libtorrent; a Cancel tells a torrent's own data from the user's before and after a
// restart; a running download is stopped before its file goes, and the question's event loop
// does not change what is removed; a trash that cannot be used leaves every file where it was.
#include "app/downloadcollectiontreeview.h"
#include "common/download/detail/partialfilerecord.h"
#include "common/platform/desktopintegration.h"
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/treeitem.h"
#include "support/httptestserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <memory>

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

QString trashed(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Trash/files/") + name;
}

// Answers the first message box that opens with `button`.
void answerQuestion(QObject* owner, QMessageBox::StandardButton button,
                    std::function<void()> meanwhile = {})
{
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, button, meanwhile] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            timer->stop();
            timer->deleteLater();
            if (meanwhile) {
                meanwhile();
            }
            box->button(button)->click();
        }
    });
    timer->start();
}

// Closes every further message box with OK (the question is answered first by answerQuestion)
// and keeps the texts of those it closed.
void closeNotices(QObject* owner, QStringList* texts)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible() && box->button(QMessageBox::Ok)) {
            *texts << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer->start();
}

// Files and folders under `folder`, relative to it.
QStringList entriesUnder(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << QDir(folder).relativeFilePath(it.next());
    }
    entries.sort();
    return entries;
}

// A trash that refuses the files whose names contain `refused` and takes the others.
class RefusingTrash : public platform::DesktopIntegration
{
public:
    explicit RefusingTrash(const QString& refused) : m_refused(refused) {}
    bool moveToTrash(const QString& path) override
    {
        return !path.contains(m_refused) && platform::DesktopIntegration::moveToTrash(path);
    }

private:
    QString m_refused;
};

// The program stopped and started again: the list is stored and read back, and the torrent
// session is made anew, which re-adds the stored torrents as a start does.
bool restartProgram()
{
    DownloadCollectionModel* list = DownloadCollectionModel::instance();
    list->saveToFile();
    TorrentManager::destroyInstance();
    if (!list->loadFromFile()) {
        return false;
    }
    list->init();
    return true;
}

} // namespace

class TestDownloadCollectionTreeViewRemoval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plainDownloadFiles_data();
    void plainDownloadFiles();
    void manyKeptFilesMakeOneShortNotice();
    void runningSlowDownloadLeavesNoFile();
    void questionLoopRemovesWhatWasSelected();
    void torrentOverExistingDataSurvivesCancel();
    void shiftDeleteSparesForeignFilesOfATorrent();
    void torrentFilesGoToTheTrash_data();
    void torrentFilesGoToTheTrash();
    void downloadingTorrentGoesToTheTrashWhole();
    void torrentsRemovedTogetherTellWhatTheTrashRefused();
    void unusableTrashLeavesTheFilesWhereTheyWere_data();
    void unusableTrashLeavesTheFilesWhereTheyWere();
    // Last: the restart leaves the torrents listener disconnected from the list.
    void cancelTellsTheTorrentsDataAfterARestart_data();
    void cancelTellsTheTorrentsDataAfterARestart();

private:
    QString m_root;
    QString m_downloads;
    QString m_work;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QObject> m_answers;
    QStringList m_notices;
    std::unique_ptr<QMainWindow> m_window;
    DownloadCollectionTreeView* m_view = nullptr;

    TreeItem* addPlain(ItemDC::eSTATUSDC status, const QString& fileName);
    void selectIds(const QList<int>& ids);
};

void TestDownloadCollectionTreeViewRemoval::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + QStringLiteral("/downloads");
    m_work = m_root + QStringLiteral("/work");
    QDir().mkpath(m_downloads);
    QDir().mkpath(m_work);
    // Where a relative name would land.
    QVERIFY(QDir::setCurrent(m_work));
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDownloadCollectionTreeViewRemoval::init()
{
    utilities::writeSetting(utilities::Setting::ShowCancelWarning, true);
    utilities::writeSetting(utilities::Setting::DeleteToRecycleBin, true);
    m_answers = std::make_unique<QObject>();
    m_notices.clear();
    closeNotices(m_answers.get(), &m_notices);
    m_window = std::make_unique<QMainWindow>();
    m_view = new DownloadCollectionTreeView(m_window.get());
    m_window->setCentralWidget(m_view);
    m_view->setDownloadModel(model());
    m_window->show();
}

void TestDownloadCollectionTreeViewRemoval::cleanup()
{
    m_answers.reset();
    m_window.reset();
    while (root()->childCount() > 0) {
        QVERIFY(model()->removeItemById(root()->child(0)->id(), 0));
    }
}

TreeItem* TestDownloadCollectionTreeViewRemoval::addPlain(ItemDC::eSTATUSDC status,
                                                          const QString& fileName)
{
    const QString url =
        QStringLiteral("http://127.0.0.1:9/%1/%2").arg(root()->childCount()).arg(fileName);
    model()->addItemsToModel({url}, DownloadType::Unknown);
    TreeItem* item = root()->child(root()->childCount() - 1);
    item->setStatus(status);
    item->setDownloadedFileName(fileName);
    return item;
}

void TestDownloadCollectionTreeViewRemoval::selectIds(const QList<int>& ids)
{
    m_view->selectionModel()->clear();
    for (const int id : ids) {
        const QModelIndex index = model()->indexForItem(model()->findItemById(id), 0);
        m_view->selectionModel()->select(index,
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

void TestDownloadCollectionTreeViewRemoval::plainDownloadFiles_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("toTrash");
    // "downloads", "earlier" (an earlier download folder), "relative", "own partial" or
    // "other's partial" (in the download folder, with the partial-file record of this download
    // or of another one)
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("expected"); // "kept", "trash" or "gone"
    QTest::addColumn<bool>("notice");      // the user is told the file was kept

    QTest::newRow("finished, Delete") << int(ItemDC::eFINISHED) << false << true << "downloads"
                                      << "kept" << false;
    QTest::newRow("failed, Delete") << int(ItemDC::eERROR) << false << true << "downloads"
                                    << "trash" << false;
    QTest::newRow("failed, Delete, no trash")
        << int(ItemDC::eERROR) << false << false << "downloads"
        << "gone" << false;
    QTest::newRow("finished, Shift+Delete") << int(ItemDC::eFINISHED) << true << true << "downloads"
                                            << "trash" << false;
    QTest::newRow("paused, Shift+Delete, no trash")
        << int(ItemDC::ePAUSED) << true << false << "downloads"
        << "gone" << false;
    QTest::newRow("earlier download folder, Shift+Delete")
        << int(ItemDC::eFINISHED) << true << true << "earlier"
        << "trash" << false;
    QTest::newRow("earlier download folder, Shift+Delete, no trash")
        << int(ItemDC::eFINISHED) << true << false << "earlier"
        << "gone" << false;
    QTest::newRow("earlier download folder, paused, Delete")
        << int(ItemDC::ePAUSED) << false << true << "earlier"
        << "trash" << false;
    QTest::newRow("own partial file, paused, Delete")
        << int(ItemDC::ePAUSED) << false << true << "own partial"
        << "trash" << false;
    QTest::newRow("relative name, same file in the working folder")
        << int(ItemDC::ePAUSED) << true << false << "relative"
        << "kept" << true;
    QTest::newRow("another download's partial file, Shift+Delete")
        << int(ItemDC::ePAUSED) << true << true << "other's partial"
        << "kept" << true;
    QTest::newRow("another download's partial file, failed, Delete")
        << int(ItemDC::eERROR) << false << false << "other's partial"
        << "kept" << true;
}

void TestDownloadCollectionTreeViewRemoval::plainDownloadFiles()
{
    using download::detail::PartialFileRecord;
    QFETCH(int, status);
    QFETCH(bool, withFiles);
    QFETCH(bool, toTrash);
    QFETCH(QString, where);
    QFETCH(QString, expected);
    QFETCH(bool, notice);
    utilities::writeSetting(utilities::Setting::DeleteToRecycleBin, toTrash);

    const QString name = QStringLiteral("%1.bin")
                             .arg(QTest::currentDataTag())
                             .replace(' ', '_')
                             .replace(',', '_')
                             .replace('\'', '_');
    QString path = m_downloads + '/' + name;
    QString stored = path;
    if (where == QLatin1String("earlier")) {
        QDir().mkpath(m_root + QStringLiteral("/earlier"));
        path = m_root + QStringLiteral("/earlier/") + name;
        stored = path;
    } else if (where == QLatin1String("relative")) {
        path = m_work + '/' + name;
        stored = name;
    }
    QVERIFY(writeFile(path, "the user's bytes"));
    // A neighbour that nothing removes.
    QVERIFY(writeFile(m_downloads + QStringLiteral("/neighbour.txt"), "stay"));
    TreeItem* item = addPlain(ItemDC::eSTATUSDC(status), QString());
    const int id = item->id();
    item->setDownloadedFileName(stored);
    const QString recordFile = PartialFileRecord::pathFor(path);
    if (where.endsWith(QLatin1String("partial"))) {
        const QString creator = where == QLatin1String("own partial")
                                    ? item->initialURL()
                                    : QStringLiteral("http://127.0.0.1:9/other/") + name;
        PartialFileRecord record;
        record.origin = PartialFileRecord::originOf(QUrl(creator));
        record.size = 16;
        QVERIFY(record.write(path));
    }

    selectIds({id});
    if (withFiles || status == ItemDC::ePAUSED) {
        answerQuestion(m_answers.get(), QMessageBox::Yes);
    }
    m_view->deleteSelected(withFiles);
    QVERIFY(!model()->findItemById(id));

    QCOMPARE(QFile::exists(path), expected == QLatin1String("kept"));
    QCOMPARE(QFile::exists(trashed(name)), expected == QLatin1String("trash"));
    if (expected == QLatin1String("trash")) {
        QCOMPARE(readFile(trashed(name)), QByteArray("the user's bytes"));
    }
    QVERIFY(QFile::exists(m_downloads + QStringLiteral("/neighbour.txt")));
    // The record goes with its own file and stays with the file of the download that wrote it.
    QCOMPARE(QFile::exists(recordFile), where == QLatin1String("other's partial"));
    if (notice) {
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(m_notices.first().contains(stored), qPrintable(m_notices.first()));
    } else {
        QCOMPARE(m_notices, QStringList());
    }
}

void TestDownloadCollectionTreeViewRemoval::manyKeptFilesMakeOneShortNotice()
{
    // Names without a folder are kept. Sixty rows: the model tester checks the whole list at
    // every row change, which makes a thousand take half a minute (without it, a quarter second).
    for (int i = 0; i < 60; ++i) {
        addPlain(ItemDC::eFINISHED, QStringLiteral("kept-%1.bin").arg(i));
    }
    m_view->selectAll();
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    QCOMPARE(root()->childCount(), 0);
    QCOMPARE(m_notices.size(), 1);
    const QStringList lines = m_notices.first().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12); // the heading, ten files, and how many more
    QVERIFY2(lines[1].startsWith(QLatin1String("kept-0.bin")), qPrintable(lines[1]));
    QVERIFY2(lines.last().contains(QLatin1String("50")), qPrintable(lines.last()));
}

void TestDownloadCollectionTreeViewRemoval::runningSlowDownloadLeavesNoFile()
{
    // With the trash, a file deleted while it is still written ends up there.
    QVERIFY(utilities::readSetting(utilities::Setting::DeleteToRecycleBin).toBool());
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute slow;
    slow.body = dravik_test::patternBytes(2000000);
    slow.chunkSize = 4000;
    slow.chunkIntervalMs = 20;
    server.setRoute("/slow.bin", slow);
    DownloadManager manager;
    model()->addItemsToModel({server.url(QStringLiteral("/slow.bin")).toString()},
                             DownloadType::Unknown);
    manager.startLoad();
    TreeItem* item = root()->child(root()->childCount() - 1);
    const int id = item->id();
    QTRY_VERIFY_WITH_TIMEOUT(item->sizeCurrDownl() > 20000, 10000);
    const QString file = item->downloadedFileName();
    QVERIFY(QFileInfo(file).isAbsolute());
    QVERIFY(QFile::exists(file));

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(false);
    QVERIFY(!model()->findItemById(id));
    QVERIFY(!QFile::exists(file));
    QTRY_VERIFY(!manager.hasTasks());
    // The task is gone for good: nothing still on its way from the server writes the file.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(trashed(QFileInfo(file).fileName())));
}

void TestDownloadCollectionTreeViewRemoval::questionLoopRemovesWhatWasSelected()
{
    QList<int> ids;
    for (int i = 0; i < 5; ++i) {
        ids << addPlain(ItemDC::eQUEUED, QString())->id();
    }
    selectIds({ids[1], ids[2]});
    // While the question is open: the rows above move, one selected download goes away, and the
    // selection changes.
    answerQuestion(m_answers.get(), QMessageBox::Yes, [this, ids] {
        QVERIFY(model()->removeItemById(ids[0], 0));
        QVERIFY(model()->removeItemById(ids[1], 0));
        selectIds({ids[3], ids[4]});
    });
    m_view->deleteSelected(false);
    QCOMPARE(root()->childCount(), 2);
    QCOMPARE(root()->child(0)->id(), ids[3]);
    QCOMPARE(root()->child(1)->id(), ids[4]);
}

void TestDownloadCollectionTreeViewRemoval::torrentOverExistingDataSurvivesCancel()
{
    // The user's data is already in the download folder; the torrent was added to seed it.
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_downloads, QStringLiteral("holiday"),
        {{QStringLiteral("a.jpg"), 70000}, {QStringLiteral("b.jpg"), 50000}}, true);
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    const int id = root()->child(root()->childCount() - 1)->id();
    QVERIFY(TorrentManager::instance()->handleFor(id).is_valid());
    QVERIFY(!TorrentManager::instance()->ownsTorrentData(id));

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(false);
    QVERIFY(!model()->findItemById(id));
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    QVERIFY(dravik_test::sameContent(torrent, m_downloads));
}

void TestDownloadCollectionTreeViewRemoval::shiftDeleteSparesForeignFilesOfATorrent()
{
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/seed"), QStringLiteral("album"),
        {{QStringLiteral("one.flac"), 90000}, {QStringLiteral("two.flac"), 60000}}, true);
    dravik_test::SeedPeer seed;
    seed.seed(torrent);
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    const int id = root()->child(root()->childCount() - 1)->id();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, 30000);
    QVERIFY(dravik_test::sameContent(torrent, m_downloads));
    QVERIFY(TorrentManager::instance()->ownsTorrentData(id));

    // The user's own file inside the torrent's folder, and one named like the torrent where a
    // relative name would point.
    QVERIFY(writeFile(m_downloads + QStringLiteral("/album/notes.txt"), "mine"));
    QVERIFY(writeFile(m_work + QStringLiteral("/album"), "also mine"));

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    QVERIFY(!model()->findItemById(id));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_downloads + QStringLiteral("/album/one.flac")),
                             10000);
    QTRY_VERIFY(!QFile::exists(m_downloads + QStringLiteral("/album/two.flac")));
    QCOMPARE(readFile(m_downloads + QStringLiteral("/album/notes.txt")), QByteArray("mine"));
    QCOMPARE(readFile(m_work + QStringLiteral("/album")), QByteArray("also mine"));
    // The folder holds the user's file: the torrent's files went to the trash one by one.
    QCOMPARE(readFile(trashed(QStringLiteral("one.flac"))),
             readFile(m_root + QStringLiteral("/seed/album/one.flac")));
    QCOMPARE(readFile(trashed(QStringLiteral("two.flac"))),
             readFile(m_root + QStringLiteral("/seed/album/two.flac")));
}

void TestDownloadCollectionTreeViewRemoval::torrentFilesGoToTheTrash_data()
{
    QTest::addColumn<QStringList>("files");   // in the torrent's folder; none: a single file
    QTest::addColumn<QStringList>("foreign"); // the user's, put in the torrent's folder
    QTest::addColumn<bool>("toTrash");
    QTest::addColumn<QStringList>("left"); // what stays under the download folder's torrent entry

    QTest::newRow("single file") << QStringList() << QStringList() << true << QStringList();
    QTest::newRow("folder of its own, nested")
        << QStringList{"s1.flac", "disc 2/s2.flac", "disc 2/extra/s3.txt"} << QStringList() << true
        << QStringList();
    QTest::newRow("folder with the user's files")
        << QStringList{"cd1/u1.flac", "cd2/u2.flac", "u3.flac"}
        << QStringList{"notes.txt", "cd1/cover.jpg"} << true
        << QStringList{"cd1", "cd1/cover.jpg", "notes.txt"};
    QTest::newRow("folder with a hidden file of the user's")
        << QStringList{"h1.flac", "h2.flac"} << QStringList{".directory"} << true
        << QStringList{".directory"};
    QTest::newRow("no trash") << QStringList{"n1.flac", "sub/n2.flac"} << QStringList{"notes.txt"}
                              << false << QStringList{"notes.txt"};
}

void TestDownloadCollectionTreeViewRemoval::torrentFilesGoToTheTrash()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, foreign);
    QFETCH(bool, toTrash);
    QFETCH(QStringList, left);
    utilities::writeSetting(utilities::Setting::DeleteToRecycleBin, toTrash);

    // The data is on disk already: the torrent checks it and seeds, its files open.
    const QString name = QStringLiteral("trash-%1").arg(QTest::currentDataTag()).replace(' ', '_');
    QList<QPair<QString, qint64>> layout;
    for (const QString& file : qAsConst(files)) {
        layout << qMakePair(file, qint64(40000 + 1000 * layout.size()));
    }
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_downloads, name, layout, true, 50000);
    QHash<QString, QByteArray> bytes;
    for (const QString& file : torrent.files) {
        bytes[file] = readFile(m_downloads + '/' + file);
    }
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    const int id = root()->child(root()->childCount() - 1)->id();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, 20000);
    for (const QString& file : qAsConst(foreign)) {
        QVERIFY(QDir().mkpath(QFileInfo(m_downloads + '/' + name + '/' + file).path()));
        QVERIFY(writeFile(m_downloads + '/' + name + '/' + file, "the user's"));
    }

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    QVERIFY(!model()->findItemById(id));
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());

    // libtorrent deletes files in its own time.
    const QString entry = m_downloads + '/' + name;
    QTRY_COMPARE(entriesUnder(entry).join(' '), left.join(' '));
    QCOMPARE(QFileInfo::exists(entry), !left.isEmpty());
    for (const QString& file : qAsConst(foreign)) {
        QCOMPARE(readFile(m_downloads + '/' + name + '/' + file), QByteArray("the user's"));
    }
    const bool whole = foreign.isEmpty();
    for (const QString& file : torrent.files) {
        // A folder of its own goes whole, with its inner folders; else each file goes alone.
        const QString inTrash = trashed(whole ? file : QFileInfo(file).fileName());
        QCOMPARE(QFile::exists(inTrash), toTrash);
        if (toTrash) {
            QCOMPARE(readFile(inTrash), bytes[file]);
        }
    }
    QCOMPARE(m_notices, QStringList());
}

void TestDownloadCollectionTreeViewRemoval::downloadingTorrentGoesToTheTrashWhole()
{
    // Pieces keep arriving until the torrent is stopped: none of them may make a file anew where
    // the moved one was. The first file is not wanted: the piece it shares with the second goes
    // to libtorrent's part file, which goes as well.
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/seed"), QStringLiteral("busy"),
        {{QStringLiteral("a.bin"), 1000000}, {QStringLiteral("b.bin"), 3000000}}, true);
    dravik_test::SeedPeer seed;
    seed.seed(torrent);
    seed.limitUpload(400000);
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    const int id = root()->child(root()->childCount() - 1)->id();
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    handle.prioritize_files(
        std::vector<lt::download_priority_t>{lt::dont_download, kNormalFilePriority});
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).total_wanted_done > 100000, 20000);
    QVERIFY(!handle.status({}).is_seeding);
    const QString partFile = torrentPartFilePath(handle);
    QTRY_VERIFY(QFile::exists(partFile));

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    QVERIFY2(!QFileInfo::exists(m_downloads + QStringLiteral("/busy")),
             qPrintable(entriesUnder(m_downloads + QStringLiteral("/busy")).join(' ')));
    QVERIFY(!QFile::exists(partFile));
    QVERIFY(QFileInfo(trashed(QStringLiteral("busy/b.bin"))).isFile());
    QCOMPARE(m_notices, QStringList());
}

void TestDownloadCollectionTreeViewRemoval::torrentsRemovedTogetherTellWhatTheTrashRefused()
{
    // Twenty seeding torrents, every other one refused by the trash.
    RefusingTrash trash(QStringLiteral("refused"));
    platform::DesktopIntegration::setInstance(&trash);
    QList<int> ids;
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("%1-%2.bin").arg(i % 2 ? "refused" : "taken").arg(i);
        dravik_test::makeTorrent(m_downloads, name, {}, true, 20000 + i);
        model()->addItemsToModel({m_downloads + '/' + name + ".torrent"}, DownloadType::Unknown);
        ids << root()->child(root()->childCount() - 1)->id();
        files << m_downloads + '/' + name;
        QVERIFY(TorrentManager::instance()->resumeTorrent(ids.last()));
    }
    for (const int id : qAsConst(ids)) {
        QTRY_VERIFY_WITH_TIMEOUT(TorrentManager::instance()->handleFor(id).status({}).is_seeding,
                                 20000);
    }

    selectIds(ids);
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    // The list is free at once; the files go when libtorrent has let go of them.
    QCOMPARE(root()->childCount(), 0);
    for (const QString& file : qAsConst(files)) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
    }
    // Meanwhile a resume-data pass writes no resume file for them again.
    int requested = -1;
    QVERIFY(QMetaObject::invokeMethod(TorrentManager::instance(), "cacheResumeTorrentsData",
                                      Q_RETURN_ARG(int, requested), Q_ARG(bool, false)));
    QCOMPARE(requested, 0);
    QTRY_VERIFY_WITH_TIMEOUT(TorrentManager::instance()->session().get_torrents().empty(), 15000);
    QTRY_COMPARE(m_notices.size(), 1);
    platform::DesktopIntegration::setInstance(nullptr);
    const QString notice = m_notices.first();
    for (const QString& file : qAsConst(files)) {
        const bool refused = file.contains(QLatin1String("refused"));
        QCOMPARE(QFile::exists(file), refused);
        QCOMPARE(QFile::exists(trashed(QFileInfo(file).fileName())), !refused);
    }
    // Ten files kept, the first ten of them named with why, in one notice.
    QVERIFY2(notice.contains(files[1] + QStringLiteral(": it could not be moved to the trash")),
             qPrintable(notice));
    QCOMPARE(notice.count(QStringLiteral("could not be moved")), 10);
    QVERIFY2(!notice.contains(QLatin1String("taken")), qPrintable(notice));
}

void TestDownloadCollectionTreeViewRemoval::unusableTrashLeavesTheFilesWhereTheyWere_data()
{
    QTest::addColumn<bool>("torrent");    // else a finished plain download
    QTest::addColumn<QString>("blocked"); // "Trash" or "Trash/files", a plain file
    QTest::newRow("plain download, Trash a plain file") << false << "Trash";
    QTest::newRow("plain download, Trash/files a plain file") << false << "Trash/files";
    QTest::newRow("torrent's folder, Trash a plain file") << true << "Trash";
    QTest::newRow("torrent's folder, Trash/files a plain file") << true << "Trash/files";
}

void TestDownloadCollectionTreeViewRemoval::unusableTrashLeavesTheFilesWhereTheyWere()
{
    QFETCH(bool, torrent);
    QFETCH(QString, blocked);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir(dataHome + QStringLiteral("/Trash")).removeRecursively();
    QFile::remove(dataHome + QStringLiteral("/Trash"));
    QVERIFY(QDir().mkpath(QFileInfo(dataHome + '/' + blocked).path()));
    QVERIFY(writeFile(dataHome + '/' + blocked, "not a folder"));
    const QStringList workBefore = entriesUnder(m_work);

    const QString name =
        QStringLiteral("unusable-%1")
            .arg(QTest::currentDataTag())
            .replace(QRegularExpression(QStringLiteral("[ ,'/]")), QStringLiteral("_"));
    QStringList files;
    int id = 0;
    if (torrent) {
        const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
            m_downloads, name,
            {{QStringLiteral("cd1/one.flac"), 50000}, {QStringLiteral("two.flac"), 30000}}, true);
        for (const QString& file : made.files) {
            files << m_downloads + '/' + file;
        }
        model()->addItemsToModel({made.torrentPath}, DownloadType::Unknown);
        id = root()->child(root()->childCount() - 1)->id();
        QVERIFY(TorrentManager::instance()->resumeTorrent(id));
        QTRY_VERIFY_WITH_TIMEOUT(TorrentManager::instance()->handleFor(id).status({}).is_seeding,
                                 20000);
    } else {
        files << m_downloads + '/' + name + QStringLiteral(".bin");
        QVERIFY(writeFile(files.first(), "the user's bytes"));
        TreeItem* item = addPlain(ItemDC::eFINISHED, QString());
        item->setDownloadedFileName(files.first());
        id = item->id();
    }
    QHash<QString, QByteArray> bytes;
    for (const QString& file : qAsConst(files)) {
        bytes[file] = readFile(file);
    }

    selectIds({id});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(true);
    QVERIFY(!model()->findItemById(id));
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    QTRY_COMPARE(m_notices.size(), 1);

    // Every file is where it was, as it was, and named with why; nothing came to the working
    // folder, and the trash is as the user left it.
    for (const QString& file : qAsConst(files)) {
        QCOMPARE(readFile(file), bytes[file]);
        QVERIFY2(m_notices.first().contains(file +
                                            QStringLiteral(": it could not be moved to the trash")),
                 qPrintable(m_notices.first()));
    }
    QCOMPARE(entriesUnder(m_work), workBefore);
    QCOMPARE(readFile(dataHome + '/' + blocked), QByteArray("not a folder"));
    QVERIFY(QFile::remove(dataHome + '/' + blocked));
}

void TestDownloadCollectionTreeViewRemoval::cancelTellsTheTorrentsDataAfterARestart_data()
{
    QTest::addColumn<bool>("magnet");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("dataBefore"); // the user had part of the data before adding it
    QTest::addColumn<bool>("fetch");      // the torrent fetched part of the rest before the Cancel
    // The torrent's files the Cancel keeps and names: "b.bin" it fetched into the user's folder,
    // "a.bin" too when nothing tells that the user had it.
    QTest::addColumn<QStringList>("named");

    QTest::newRow("own partial data, same run") << false << false << false << true << QStringList();
    QTest::newRow("own partial data, after a restart")
        << false << true << false << true << QStringList();
    QTest::newRow("the user's data, after a restart")
        << false << true << true << false << QStringList();
    QTest::newRow("the user's data and a fetched part, same run")
        << false << false << true << true << QStringList{"b.bin"};
    QTest::newRow("the user's data and a fetched part, after a restart")
        << false << true << true << true << QStringList{"b.bin"};
    QTest::newRow("magnet, own partial data, after a restart")
        << true << true << false << true << QStringList();
    QTest::newRow("magnet, the user's data, after a restart")
        << true << true << true << true << QStringList{"a.bin", "b.bin"};
}

void TestDownloadCollectionTreeViewRemoval::cancelTellsTheTorrentsDataAfterARestart()
{
    QFETCH(bool, magnet);
    QFETCH(bool, restart);
    QFETCH(bool, dataBefore);
    QFETCH(bool, fetch);
    QFETCH(QStringList, named);
    const QString name = QStringLiteral("cancel-%1")
                             .arg(QTest::currentDataTag())
                             .replace(' ', '_')
                             .replace(',', '_')
                             .replace('\'', '_');
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/seed-") + name, name,
        {{QStringLiteral("a.bin"), 600000}, {QStringLiteral("b.bin"), 400000}}, true);
    const QString userFile = m_downloads + '/' + name + QStringLiteral("/a.bin");
    const QByteArray userBytes = readFile(torrent.contentParent + '/' + name + "/a.bin");
    if (dataBefore) {
        QVERIFY(QDir().mkpath(m_downloads + '/' + name));
        QVERIFY(writeFile(userFile, userBytes));
    }
    const QString link = magnet ? torrent.magnet() : torrent.torrentPath;
    model()->addItemsToModel({link}, DownloadType::Unknown);
    TreeItem* item = root()->child(root()->childCount() - 1);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
    QVERIFY(handle.is_valid());
    std::unique_ptr<dravik_test::SeedPeer> seed;
    if (fetch) {
        seed = std::make_unique<dravik_test::SeedPeer>();
        seed->seed(torrent);
        seed->limitUpload(100000);
        QVERIFY(TorrentManager::instance()->resumeTorrent(item->id()));
        handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed->port())});
        QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).total_wanted_done > 0, 20000);
        if (dataBefore) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_downloads + '/' + name + "/b.bin"), 20000);
        }
        QVERIFY(!handle.status({}).is_seeding);
        model()->pauseItem(item);
    }
    const QString content = m_downloads + '/' + name;
    QVERIFY(QFileInfo(content).isDir());
    if (restart) {
        QVERIFY(restartProgram());
        item = model()->findItemByUrl(link);
        QVERIFY(item);
        QVERIFY(TorrentManager::instance()->handleFor(item->id()).is_valid());
    }
    QVERIFY(item->status() != ItemDC::eFINISHED && item->status() != ItemDC::eSEEDING);

    selectIds({item->id()});
    answerQuestion(m_answers.get(), QMessageBox::Yes);
    m_view->deleteSelected(false);
    QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    if (dataBefore) {
        QCOMPARE(readFile(userFile), userBytes);
    } else {
        QVERIFY2(!QFileInfo::exists(content), qPrintable(entriesUnder(content).join(' ')));
        QVERIFY(QFileInfo(trashed(name)).isDir());
    }
    // What the Cancel left of the torrent's own is named, once.
    if (named.isEmpty()) {
        QCOMPARE(m_notices, QStringList());
        return;
    }
    QCOMPARE(m_notices.size(), 1);
    for (const QString& file : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
        const QString path = content + '/' + file;
        QCOMPARE(m_notices.first().contains(path + QStringLiteral(": ")), named.contains(file));
        QVERIFY(QFile::exists(path));
    }
}

DRAVIK_TEST_MAIN(TestDownloadCollectionTreeViewRemoval)
#include "tst_downloadcollectiontreeview_removal.moc"
