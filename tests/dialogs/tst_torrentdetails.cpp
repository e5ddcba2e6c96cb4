// The torrent details window opened from the list view on real torrents of the program's own
// session: peers of a slow leecher on loopback with auto-refresh, priorities reaching libtorrent,
// the save folder's move, Ok pressed twice, and a torrent removed while the window is open.
#include "app/downloadcollectiontreeview.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "dialogs/peersinfomodel.h"
#include "dialogs/peerssortfilterproxymodel.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "dialogs/torrentdetailsform.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/treeitem.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTreeView>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

// Every test shares this one model instance, so torrents added by one test stay in it for the
// later ones unless a test removes them.
DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

// The root item cast to TreeItem; addTorrent and sizeColumnFitsItsValues take its last child as
// the item just added.
TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

// Runs `answer` on the first visible modal widget of type T, from the event loop.
template <typename T>
void whenOpen(QObject* owner, std::function<void(T*)> answer)
{
    // The timer is a child of owner, so resetting m_answers in cleanup deletes any timer still
    // waiting for a window that never opened. It polls every 10 ms.
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // A modal widget of another type, or one not yet visible, is skipped, and the timer keeps
        // polling.
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (widget && widget->isVisible()) {
            // The timer is stopped before answer runs. A message box that answer opens runs its
            // own event loop while the same form may still be the active modal widget, and a
            // running timer would then call answer a second time.
            timer->stop();
            timer->deleteLater();
            answer(widget);
        }
    });
    timer->start();
}

QString savePathOf(const lt::torrent_handle& handle)
{
    // cleanPath drops a trailing slash or doubled separators, so the path compares equal to
    // m_downloads. For example, "/r/downloads/" becomes "/r/downloads".
    return QDir::cleanPath(
        QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path));
}

// The file priorities libtorrent holds, as the item stores them.
QStringList prioritiesOf(const lt::torrent_handle& handle)
{
    // There is one entry per file of the torrent, pad files included, in file index order. Each
    // priority goes through uint8_t to int to text, so a pad reads "0" and a high priority reads
    // "7".
    QStringList texts;
    for (const lt::download_priority_t p : handle.get_file_priorities()) {
        texts << QString::number(int(static_cast<std::uint8_t>(p)));
    }
    return texts;
}

// A message box's text as the user reads it: a text taken for markup loses its tags.
QString shownText(const QMessageBox* box)
{
    // This follows Qt's own choice: RichText, or AutoText when mightBeRichText says yes. A folder
    // name such as "<i>taken" can make AutoText take the message for markup, and the returned text
    // then lacks the tag, which the tests' exact comparisons would catch.
    const bool markup = box->textFormat() == Qt::RichText ||
                        (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()));
    return markup ? QTextDocumentFragment::fromHtml(box->text()).toPlainText() : box->text();
}

// A torrent file of large files whose content exists nowhere (its piece hashes are made up):
// enough for what the window shows of them.
bool writeTorrentWithoutContent(const QString& path, const QList<QPair<QString, qint64>>& files)
{
    // Only names and sizes are recorded, so no file needs to exist on disk.
    lt::file_storage storage;
    for (const auto& file : files) {
        storage.add_file(file.first.toStdString(), file.second);
    }
    // The pieces are 16 << 20 bytes, that is 16 MiB each. v1_only means each piece needs just one
    // SHA-1 hash.
    lt::create_torrent maker(storage, 16 << 20, lt::create_torrent::v1_only);
    for (int piece = 0; piece < maker.num_pieces(); ++piece) {
        // generate() needs a hash for every piece. The literal is exactly 20 characters, the size
        // of one SHA-1 digest.
        maker.set_hash(lt::piece_index_t(piece), lt::sha1_hash("made-up piece hash.."));
    }
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), maker.generate());
    // The caller can QVERIFY this result to know that the torrent file was written.
    return writeFile(path, QByteArray(data.data(), int(data.size())));
}

void clickCheckBox(QCheckBox* box)
{
    // The indicator's rectangle comes from the box's own style, so the click lands where a user
    // would click. The toggle then arrives through real mouse events rather than a setChecked
    // call.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

} // namespace

// Each private slot is one test, and QtTest runs init before each test and cleanup after it.
// initTestCase runs once, before any test.
class TestTorrentDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void peersFillAndAutoRefreshOffFreezesThem();
    void prioritiesReachTheTorrent();
    void sizeColumnFitsItsValues();
    void skippingEveryFileKeepsTheWindowOpen();
    void folderWithSameNamedFileKeepsItAndSaysWhy();
    void relativeOrUncreatableFolder();
    void twoQueuedOksMoveOnce();
    void moveNeverReportedLocksTheWindowAndKeepsPriorities();
    void okWritesNoPriorityThatWasNotPicked_data();
    void okWritesNoPriorityThatWasNotPicked();
    void torrentRemovedWhileOpen();

private:
    // The test environment's root folder. All made torrents, targets and the leecher's folder live
    // under it.
    QString m_root;
    // The folder written as VideoFolder. Torrents made here are complete, and their save path
    // starts here.
    QString m_downloads;
    // Lives for the whole run, so every change to the shared model in every test is checked. Any
    // inconsistency is reported as a QtTest failure.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // The parent of the polling timers made by whenOpen. It is recreated in init and deleted in
    // cleanup.
    std::unique_ptr<QObject> m_answers;
    // A fresh main window per test, holding the view that opens the details window.
    std::unique_ptr<QMainWindow> m_window;
    // Owned by m_window as its central widget, so it goes away with m_window in cleanup.
    DownloadCollectionTreeView* m_view = nullptr;
    // Items from torrentMoved signals. They are cleared in init, so each test sees only its own
    // moves.
    QList<ItemDC> m_moves;
    // Item ids from speedChange signals. They are not cleared in init; the peers test clears them
    // right before it counts.
    QList<int> m_speedReports;

    // The new item's id is read from the last child of the root. This holds as long as
    // addItemsToModel appends the item at the end.
    int addTorrent(const dravik_test::MadeTorrent& torrent);
    // Opens the window for the item from the view and runs `body` in it; a window still open
    // afterwards is cancelled. Returns the window's result.
    bool inDetailsWindow(int id, std::function<void(TorrentDetailsForm*)> body);
};

// The settings are written, and the loopback session installed, before TorrentManager::instance()
// first runs further down.
void TestTorrentDetails::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    // With the add-torrent dialog off, addItemsToModel should add torrents without opening a
    // window that the tests would have to answer.
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    // FailureReportingMode::QtTest makes model errors fail the test that is running.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Creates the manager before the listener's signals are connected, so no signal from a torrent
    // is missed.
    TorrentManager::instance();
    // Queued to this thread: the listener emits on libtorrent's.
    connect(TorrentsListener::instance(), &TorrentsListener::torrentMoved, this,
            [this](ItemDC item) { m_moves << item; });
    // Only the id is kept. The peers test counts the reports that carry its own torrent's id.
    connect(TorrentsListener::instance(), &TorrentsListener::speedChange, this,
            [this](ItemDC item) { m_speedReports << item.id(); });
}

void TestTorrentDetails::init()
{
    // A fresh answers object, so timers left over from the previous test cannot answer this test's
    // windows.
    m_answers = std::make_unique<QObject>();
    m_window = std::make_unique<QMainWindow>();
    m_view = new DownloadCollectionTreeView(m_window.get());
    m_view->setObjectName(QStringLiteral("listUrls"));
    m_window->setCentralWidget(m_view);
    // The view shows the shared model, and the tests open the details window through this view.
    m_view->setDownloadModel(model());
    m_window->show();
    m_moves.clear();
}

void TestTorrentDetails::cleanup()
{
    // The pending timers are deleted first, before the window and view they might otherwise act on
    // go away.
    m_answers.reset();
    m_window.reset();
}

int TestTorrentDetails::addTorrent(const dravik_test::MadeTorrent& torrent)
{
    model()->addItemsToModel({torrent.torrentPath}, DownloadType::Unknown);
    // For example, with five items already present, childCount() is 6 after the add, and child(5)
    // is the new one.
    return root()->child(root()->childCount() - 1)->id();
}

bool TestTorrentDetails::inDetailsWindow(int id, std::function<void(TorrentDetailsForm*)> body)
{
    // The flag is read after showTorrentDetailsDialog returns. It is true only if body ran before
    // that call came back; otherwise the test fails on the returned false, and cleanup deletes the
    // waiting timer.
    bool opened = false;
    whenOpen<TorrentDetailsForm>(m_answers.get(), [&opened, body](TorrentDetailsForm* form) {
        opened = true;
        body(form);
        // Also after a failed check, so the test goes on; done() also ends a window that
        // waits for a storage move.
        if (form->isVisible()) {
            form->done(QDialog::Rejected);
        }
    });
    // findItemById gives the item for the given id, and the view opens the details window for that
    // item.
    m_view->showTorrentDetailsDialog(model()->findItemById(id));
    return opened;
}

void TestTorrentDetails::peersFillAndAutoRefreshOffFreezesThem()
{
    // Auto-refresh is on at the start, so the first window must show its box checked.
    utilities::writeSetting(utilities::Setting::TorrentDetailsAutoRefreshPeers, true);
    // Complete in the download folder: the program seeds it once started.
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_downloads, QStringLiteral("lecture.mp4"), {}, true, 4000000);
    // The item is added, and the torrent is resumed next so that it can seed.
    const int id = addTorrent(torrent);
    QVERIFY(TorrentManager::instance()->resumeTorrent(id));
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    // Waits up to 10 s for libtorrent to check the complete file and start seeding.
    QTRY_VERIFY_WITH_TIMEOUT(handle.status({}).is_seeding, 10000);

    // A leecher that downloads slowly, so it stays connected.
    dravik_test::SeedPeer leecher;
    lt::ip_filter loopbackLimited;
    loopbackLimited.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"),
                             1 << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    leecher.session().set_peer_class_filter(loopbackLimited);
    lt::settings_pack slow;
    // At 20000 bytes per second, the 4000000-byte file takes at least 200 s, far longer than the
    // test, so the leecher stays connected.
    slow.set_int(lt::settings_pack::download_rate_limit, 20000);
    leecher.session().apply_settings(slow);
    QDir().mkpath(m_root + QStringLiteral("/leecher"));

    const bool opened = inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* view = form->findChild<QTreeView*>(QStringLiteral("peersView"));
        auto* box = form->findChild<QCheckBox*>(QStringLiteral("chbAutoRefresh"));
        QVERIFY(view && box);
        QVERIFY(box->isChecked());
        // No peer has connected yet, so the table is empty.
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(view->isColumnHidden(PeersInfoModel::CountryColumn));

        // A size report of this download brings the files' progress; another's does not.
        auto* content = form->findChild<TorrentContentFilterModel*>()->model();
        // The progress cell of the first row of the files tab.
        const QModelIndex file = content->index(0, TorrentContentModel::ProgressColumn);
        QTRY_COMPARE(file.data().toDouble(), 1.0);
        // The progress is set to 0 by hand, so that a refresh becomes visible when the value goes
        // back to 1.0.
        QVERIFY(content->setData(file, 0, Qt::EditRole));
        QCOMPARE(file.data().toDouble(), 0.0);
        ItemDC report;
        // An id that is not this torrent's. Its report must leave the files' progress at 0.
        report.setId(id + 1000);
        emit TorrentsListener::instance()->sizeCurrDownlChange(report);
        // Delivers any queued handling of the report before the unchanged value is checked.
        QCoreApplication::processEvents();
        QCOMPARE(file.data().toDouble(), 0.0);
        report.setId(id);
        emit TorrentsListener::instance()->sizeCurrDownlChange(report);
        // The report for this torrent's own id brings the progress back from libtorrent.
        QTRY_COMPARE(file.data().toDouble(), 1.0);

        lt::add_torrent_params params;
        params.ti = torrent.info;
        params.save_path = (m_root + QStringLiteral("/leecher")).toStdString();
        // The leecher adds the same torrent with an empty folder, so it has everything to
        // download.
        lt::torrent_handle leeching = leecher.session().add_torrent(std::move(params));
        // Connects straight to the program's listen port on loopback, so no tracker or DHT is
        // needed.
        leeching.connect_peer(
            {lt::make_address("127.0.0.1"), TorrentManager::instance()->listenPort()});
        // The single row that appears is the leecher, and the next check confirms its address.
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 1, 15000);
        QCOMPARE(view->model()->index(0, PeersInfoModel::AddressColumn).data().toString(),
                 QStringLiteral("127.0.0.1"));

        // The view shows a proxy, so the resets are watched on the PeersInfoModel behind it.
        auto* peers = qobject_cast<PeersInfoModel*>(
            qobject_cast<PeersSortFilterProxyModel*>(view->model())->sourceModel());
        QVERIFY(peers);
        QSignalSpy resets(peers, &QAbstractItemModel::modelReset);
        // Two resets or more show that the table is refreshed again and again, not just filled
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(resets.size() >= 2, 10000);

        // Turning the box off writes the setting at once, as the next check shows.
        clickCheckBox(box);
        QVERIFY(!box->isChecked());
        QCOMPARE(
            utilities::readSetting(utilities::Setting::TorrentDetailsAutoRefreshPeers).toBool(),
            false);
        resets.clear();
        // Reports of the download keep coming, the table does not change.
        m_speedReports.clear();
        // Three reports or more for this torrent give a refresh plenty of time to have happened
        // had it still been on. None resets the table.
        QTRY_VERIFY_WITH_TIMEOUT(m_speedReports.count(id) >= 3, 10000);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(view->model()->rowCount(), 1);
    });
    QVERIFY(opened);
    // The second window depends on the setting that the first one wrote, so a failure here ends
    // the test.
    if (QTest::currentTestFailed()) {
        return;
    }

    // Remembered for the next window; turned on again, the updates resume.
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* view = form->findChild<QTreeView*>(QStringLiteral("peersView"));
        auto* box = form->findChild<QCheckBox*>(QStringLiteral("chbAutoRefresh"));
        // The box opens unchecked, because the setting written in the first window is read again.
        QVERIFY(!box->isChecked());
        auto* peers = qobject_cast<PeersSortFilterProxyModel*>(view->model())->sourceModel();
        QSignalSpy resets(peers, &QAbstractItemModel::modelReset);
        clickCheckBox(box);
        QVERIFY(box->isChecked());
        // After the box is checked again, at least one reset arrives within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(resets.size() >= 1, 10000);
    }));
    QVERIFY(utilities::readSetting(utilities::Setting::TorrentDetailsAutoRefreshPeers).toBool());
}

void TestTorrentDetails::prioritiesReachTheTorrent()
{
    // Hybrid: libtorrent puts pad files between the files.
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_root + QStringLiteral("/made"), QStringLiteral("season"),
                                 {{QStringLiteral("e1.mkv"), 70000},
                                  {QStringLiteral("e2.mkv"), 50000},
                                  {QStringLiteral("extras/e3.mkv"), 30000}},
                                 false);
    const int id = addTorrent(torrent);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    const lt::file_storage& files = torrent.info->files();
    QVERIFY(files.num_files() > 3); // pads
    TreeItem* item = model()->findItemById(id);
    // Presses Ok without touching anything. This still stores the priorities in the item.
    const auto okWithoutChanges = [](TorrentDetailsForm* form) {
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    QVERIFY(inDetailsWindow(id, okWithoutChanges));
    const QStringList stored = item->torrentFilesPriorities();
    // One stored priority per file, the pads included.
    QCOMPARE(stored.size(), files.num_files());
    // Again without changes: the size is brought up to date, the priorities stay.
    item->setSize(1);
    QVERIFY(inDetailsWindow(id, okWithoutChanges));
    QCOMPARE(item->size(), torrent.payload());
    QCOMPARE(item->torrentFilesPriorities(), stored);

    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* tree = form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
        QAbstractItemModel* content = tree->model();
        // A downloading torrent: every visible row has its priority box, the expanded folder's
        // rows too.
        const QModelIndex folder = content->index(0, 0);
        QCOMPARE(folder.data().toString(), QStringLiteral("season"));
        // The folder is expanded once the window is shown, so the check is retried until it holds.
        QTRY_VERIFY(tree->isExpanded(folder));
        QModelIndex e1;
        QModelIndex e2;
        QModelIndex extras;
        // Each child must have a combo box in its priority cell. Children are told apart by name,
        // and any child other than the two episodes is the extras folder.
        for (int row = 0; row < content->rowCount(folder); ++row) {
            const QModelIndex child = content->index(row, 0, folder);
            QVERIFY2(tree->indexWidget(child.siblingAtColumn(TorrentContentModel::PriorityColumn)),
                     qPrintable(child.data().toString()));
            if (child.data().toString() == QLatin1String("e1.mkv")) {
                e1 = child;
            } else if (child.data().toString() == QLatin1String("e2.mkv")) {
                e2 = child;
            } else {
                extras = child;
            }
        }
        QVERIFY(e1.isValid() && e2.isValid() && extras.isValid());
        // Skip e2 by its check box, make e1 high in its box.
        QVERIFY(content->setData(e2, Qt::Unchecked, Qt::CheckStateRole));
        auto* box = qobject_cast<QComboBox*>(
            tree->indexWidget(e1.siblingAtColumn(TorrentContentModel::PriorityColumn)));
        QVERIFY(box);
        // The window must be active for the key click to reach the box.
        QVERIFY(QTest::qWaitForWindowActive(form));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up); // from Normal to High
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }));

    // What libtorrent holds: e1 high, e2 and every pad skipped, the rest as they were.
    QStringList expected;
    // Expected values start from the stored list. Pads become "0", e1 becomes "7" (High as
    // stored), e2 becomes "0" as skipped, and e3 keeps its stored value.
    for (const lt::file_index_t index : files.file_range()) {
        const QString path = QString::fromStdString(files.file_path(index));
        QString priority = stored[static_cast<int>(index)];
        if (files.pad_file_at(index)) {
            priority = QStringLiteral("0");
        } else if (path.endsWith(QLatin1String("e1.mkv"))) {
            priority = QStringLiteral("7");
        } else if (path.endsWith(QLatin1String("e2.mkv"))) {
            priority = QStringLiteral("0");
        }
        expected << priority;
    }
    QVERIFY(stored.contains(QStringLiteral("0"))); // the pads, from the start
    // libtorrent applies priorities on its disk thread.
    QTRY_COMPARE(prioritiesOf(handle), expected);
    // The item keeps them for the next start.
    QCOMPARE(item->torrentFilesPriorities(), expected);
}

// Every size shown in the files tab is shown whole, also once a folder is expanded.
void TestTorrentDetails::sizeColumnFitsItsValues()
{
    const QString path = m_root + QStringLiteral("/large.torrent");
    // These sizes give exact texts: 420478976 / 1048576 = 401.00 MB, 1048000 / 1024 = 1023.4375,
    // shown as 1023.44 kB, and 13421772800 / 1073741824 = 12.50 GB.
    QVERIFY(writeTorrentWithoutContent(path, {{"large/movie.mkv", 420478976},
                                              {"large/extras/clip.bin", 1048000},
                                              {"large/extras/disc.iso", 13421772800}}));
    // Added by path directly, since no MadeTorrent describes this file.
    model()->addItemsToModel({path}, DownloadType::Unknown);
    const int id = root()->child(root()->childCount() - 1)->id();
    QStringList shown;
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        // The window must be exposed before the column widths are laid out and can be measured.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        auto* tree = form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
        QAbstractItemModel* content = tree->model();
        const QModelIndex top = content->index(0, 0);
        QTRY_VERIFY(tree->isExpanded(top));
        // A cell's text is cut where it is wider than the cell less the style's text margins.
        const QFontMetrics metrics(tree->font());
        // Qt's item views leave a text margin of PM_FocusFrameHMargin + 1 on each side, hence the
        // factor 2.
        const int margins =
            2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        // The lambda takes itself as self, because a lambda cannot name itself to recurse. It
        // checks every row and descends only into expanded rows, the ones a user sees.
        const auto checkShownRows = [&](const QModelIndex& parent, const auto& self) -> void {
            for (int row = 0; row < content->rowCount(parent); ++row) {
                const QModelIndex name = content->index(row, 0, parent);
                // Formats the Size column's raw byte count with formatSize and measures that text.
                const QString text = utilities::formatSize(std::uint64_t(
                    name.siblingAtColumn(TorrentContentModel::SizeColumn).data().toLongLong()));
                shown << text;
                QVERIFY2(metrics.horizontalAdvance(text) + margins <=
                             tree->columnWidth(TorrentContentModel::SizeColumn),
                         qPrintable(QStringLiteral("%1 in %2 pixels")
                                        .arg(text)
                                        .arg(tree->columnWidth(TorrentContentModel::SizeColumn))));
                if (tree->isExpanded(name)) {
                    self(name, self);
                }
            }
        };
        checkShownRows(QModelIndex(), checkShownRows);
        // The movie sits directly in the top folder, which is already expanded.
        QVERIFY(shown.contains(QStringLiteral("401.00 MB")));
        // The folder's files bring narrower and wider texts.
        const QModelIndexList extras =
            content->match(content->index(0, 0, top), Qt::DisplayRole, QStringLiteral("extras"));
        QCOMPARE(extras.size(), 1);
        // Expanding the folder shows both the narrowest and the widest size text.
        tree->expand(extras.first());
        shown.clear();
        checkShownRows(QModelIndex(), checkShownRows);
        QVERIFY(shown.contains(QStringLiteral("1023.44 kB")));
        QVERIFY(shown.contains(QStringLiteral("12.50 GB")));
    }));
    // Removes the item, so the torrent with no content does not stay in the shared model.
    QVERIFY(model()->removeItemById(id, 0));
}

void TestTorrentDetails::skippingEveryFileKeepsTheWindowOpen()
{
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/made"), QStringLiteral("pair"),
        {{QStringLiteral("a.txt"), 1000}, {QStringLiteral("b.txt"), 2000}}, true);
    const int id = addTorrent(torrent);
    QString message;
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* filter = form->findChild<TorrentContentFilterModel*>();
        auto* size = form->findChild<QLabel*>(QStringLiteral("lblSize"));
        // The two files together: 1000 + 2000 = 3000 bytes.
        QCOMPARE(size->text(), utilities::formatSize(3000));
        // With every file skipped, the shown size drops to 0.
        filter->selectNone();
        QCOMPARE(size->text(), utilities::formatSize(0));
        whenOpen<QMessageBox>(m_answers.get(), [&message](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        // Ok with nothing wanted brings up the message box, and the window stays open.
        form->accept();
        QCOMPARE(message, QStringLiteral("You cannot skip all files in torrent."));
        QVERIFY(form->isVisible());
        // One file wanted again: Ok closes.
        const QModelIndex folder = filter->index(0, 0);
        QVERIFY(filter->setData(filter->index(1, 0, folder), Qt::Checked, Qt::CheckStateRole));
        form->accept();
        QVERIFY(!form->isVisible());
        QCOMPARE(form->result(), int(QDialog::Accepted));
    }));
}

void TestTorrentDetails::folderWithSameNamedFileKeepsItAndSaysWhy()
{
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_downloads, QStringLiteral("talk.ogg"), {}, true, 200000);
    // Kept so the test can show the torrent's own file was not touched.
    const QByteArray content = readFile(m_downloads + QStringLiteral("/talk.ogg"));
    const int id = addTorrent(torrent);
    // The "<i>" in the name would be lost if the error were shown as markup, and shownText would
    // then differ from the expected text.
    const QString target = m_root + QStringLiteral("/<i>taken");
    QDir().mkpath(target);
    // A different file already at the target with the torrent's file name. It must survive the
    // move attempt.
    QVERIFY(writeFile(target + QStringLiteral("/talk.ogg"), "the user's own talk"));
    QString error;
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("savePathEdit"));
        edit->selectAll();
        // selectAll first, so the typed path replaces the old one instead of being appended to it.
        QTest::keyClicks(edit, target);
        QCOMPARE(form->savePath(), target);
        whenOpen<QMessageBox>(m_answers.get(), [&error](QMessageBox* box) {
            error = shownText(box);
            box->accept();
        });
        form->accept();
        // The window closes after the error is answered, within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
    }));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot move the files to ") + target),
             qPrintable(error));
    // Neither file changed, and libtorrent still saves to the download folder.
    QCOMPARE(readFile(target + QStringLiteral("/talk.ogg")), QByteArray("the user's own talk"));
    QCOMPARE(readFile(m_downloads + QStringLiteral("/talk.ogg")), content);
    QCOMPARE(savePathOf(TorrentManager::instance()->handleFor(id)), m_downloads);
}

void TestTorrentDetails::relativeOrUncreatableFolder()
{
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_downloads, QStringLiteral("notes.pdf"), {}, true, 20000);
    const int id = addTorrent(torrent);
    // A plain file, so no folder can be made beneath it. The "<b>" also tests that the name is
    // shown literally.
    QVERIFY(writeFile(m_root + QStringLiteral("/plain<b>file"), "x"));
    QStringList messages;
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("savePathEdit"));
        edit->selectAll();
        // A relative path. It is refused before anything is created.
        QTest::keyClicks(edit, QStringLiteral("<i>papers/new"));
        whenOpen<QMessageBox>(m_answers.get(), [&messages](QMessageBox* box) {
            messages << shownText(box);
            box->accept();
        });
        form->accept();
        // One message so far, and the window stays open for another try.
        QCOMPARE(messages.size(), 1);
        QVERIFY(form->isVisible());
        // Checked relative to the current directory, where such a path would resolve.
        QVERIFY(!QDir(QStringLiteral("<i>papers")).exists());

        // A folder that cannot be made: said so, and the window closes without a move.
        edit->selectAll();
        // A path beneath the plain file. Making its folders must fail.
        QTest::keyClicks(edit, m_root + QStringLiteral("/plain<b>file/sub"));
        whenOpen<QMessageBox>(m_answers.get(), [&messages](QMessageBox* box) {
            messages << shownText(box);
            box->accept();
        });
        form->accept();
        // This time the window closes after the message.
        QVERIFY(!form->isVisible());
    }));
    QCOMPARE(messages.size(), 2);
    // Folder names show as they are, never as markup.
    QCOMPARE(messages[0],
             QStringLiteral("The folder to save to must be a full path: <i>papers/new"));
    QCOMPARE(messages[1], QStringLiteral("Cannot create folder: ") + m_root + "/plain<b>file/sub");
    // Neither attempt moved the torrent.
    QCOMPARE(savePathOf(TorrentManager::instance()->handleFor(id)), m_downloads);
}

void TestTorrentDetails::twoQueuedOksMoveOnce()
{
    const dravik_test::MadeTorrent torrent =
        dravik_test::makeTorrent(m_downloads, QStringLiteral("archive.tar"), {}, true, 300000);
    const QByteArray content = readFile(m_downloads + QStringLiteral("/archive.tar"));
    const int id = addTorrent(torrent);
    const QString target = m_root + QStringLiteral("/moved/here");
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        // Sets the target directly, without typing.
        form->setSavePath(target);
        // A double Enter: both reach the window before the move ends.
        QMetaObject::invokeMethod(form, "accept", Qt::QueuedConnection);
        QMetaObject::invokeMethod(form, "accept", Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
    }));
    // The file now lies complete in the target.
    QCOMPARE(readFile(target + QStringLiteral("/archive.tar")), content);
    // Moved back: had a second move been started, its report would come before this one.
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    QVERIFY(TorrentManager::instance()->moveStorage(handle, m_downloads));
    // Exactly two reports: the window's one move, then the move back.
    QTRY_COMPARE_WITH_TIMEOUT(m_moves.size(), 2, 10000);
    QCOMPARE(QDir::cleanPath(m_moves[0].torrentSavePath()), target);
    QCOMPARE(QDir::cleanPath(m_moves[1].torrentSavePath()), m_downloads);
}

void TestTorrentDetails::moveNeverReportedLocksTheWindowAndKeepsPriorities()
{
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/made"), QStringLiteral("album"),
        {{QStringLiteral("a.flac"), 40000}, {QStringLiteral("b.flac"), 30000}}, true);
    const int id = addTorrent(torrent);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    const QString target = m_root + QStringLiteral("/slow/<b>disk");
    // libtorrent posts no storage alerts for now: the move's report is lost.
    lt::session& session = TorrentManager::instance()->session();
    // The current mask is kept so the guard below can restore it.
    const int mask = session.get_settings().get_int(lt::settings_pack::alert_mask);
    lt::settings_pack quiet;
    // storage_moved alerts belong to the storage category, so with that bit cleared the move
    // finishes with no report to the program.
    quiet.set_int(lt::settings_pack::alert_mask,
                  mask & ~int(static_cast<std::uint32_t>(lt::alert_category::storage)));
    session.apply_settings(quiet);
    // The guard restores the mask when the test returns, also on an early return after a failed
    // check.
    const auto restoreAlerts = qScopeGuard([&session, mask] {
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::alert_mask, mask);
        session.apply_settings(pack);
    });
    QString message;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList atOk;
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        // Three seconds, so the wait ends well within the 15 s allowed below.
        form->setMoveWaitLimit(std::chrono::seconds(3));
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* tree = form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
        const QModelIndex folder = tree->model()->index(0, 0);
        QTRY_VERIFY(tree->isExpanded(folder));
        // Row 1 of the expanded folder is b.flac, and this index is its priority cell.
        const QModelIndex b = tree->model()->index(1, TorrentContentModel::PriorityColumn, folder);
        QCOMPARE(b.siblingAtColumn(0).data().toString(), QStringLiteral("b.flac"));
        auto* box = qobject_cast<QComboBox*>(tree->indexWidget(b));
        QVERIFY(box);
        box->setFocus();
        // The focus must have reached the box before the key goes to it.
        QTRY_COMPARE(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Down); // Low
        form->setSavePath(target);
        // The list at Ok: "1" is b's Low, as stored.
        atOk = form->filesPriorities();
        QVERIFY(atOk.contains(QStringLiteral("1")));
        // Answered whenever it comes, so that a failed check below does not leave it open.
        whenOpen<QMessageBox>(m_answers.get(), [&](QMessageBox* answer) {
            message = shownText(answer);
            title = answer->windowTitle();
            icon = answer->icon();
            answer->accept();
        });
        // Ok starts the move, and the window then waits for its report.
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        // While the files move, Escape, closing and edits do nothing.
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(form->isVisible());
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QTest::keyClick(box, Qt::Key_Up);
        QTest::mouseClick(box, Qt::LeftButton);
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("savePathEdit"));
        QTest::keyClicks(edit, QStringLiteral("/more"));
        // Nothing typed or clicked while waiting changed the priorities or the path.
        QCOMPARE(form->filesPriorities(), atOk);
        QCOMPARE(form->savePath(), target);

        // No report comes: the window says so and closes.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 15000);
        // The window ends as accepted, even though no report of the move came.
        QCOMPARE(form->result(), int(QDialog::Accepted));
    }));
    // No error: the files may well be moving still. The folder's name shows as it is.
    QVERIFY2(message.startsWith(QStringLiteral("Moving the files to ") + target + " has not"),
             qPrintable(message));
    QCOMPARE(title, QStringLiteral("Files still moving"));
    QCOMPARE(icon, QMessageBox::Information);
    // The priorities picked before Ok still reached libtorrent.
    QTRY_COMPARE(prioritiesOf(handle), atOk);
    // Kept in the item and in the stored list the next start adds the torrent with.
    QCOMPARE(model()->findItemById(id)->torrentFilesPriorities(), atOk);
    // Saves the model and reads the file back, so the priorities can be checked as the next start
    // will see them.
    model()->saveToFile();
    QVERIFY(model()->lastSaveSucceeded());
    const ModelStateFile::LoadResult stored =
        ModelStateFile::load(utilities::dataDirectory() + ModelStateFile::fileName());
    QVERIFY(stored.root);
    const QString hash = model()->findItemById(id)->hash();
    const TreeItem* reloaded = nullptr;
    // Items are found by info hash. If several match, the last one wins.
    for (int row = 0; row < stored.root->childCount(); ++row) {
        if (stored.root->child(row)->hash() == hash) {
            reloaded = stored.root->child(row);
        }
    }
    QVERIFY(reloaded);
    QCOMPARE(reloaded->torrentFilesPriorities(), atOk);
}

// Three selected files at High, Normal and Low; the user puts the focus on the middle row's box
// without picking, then ends the window with Ok.
void TestTorrentDetails::okWritesNoPriorityThatWasNotPicked_data()
{
    // Two ways to end the window while the box has the focus: Return inside the box, or a mouse
    // click on Ok.
    QTest::addColumn<bool>("enterInTheBox");
    QTest::newRow("Enter in the box") << true;
    QTest::newRow("Ok clicked") << false;
}

void TestTorrentDetails::okWritesNoPriorityThatWasNotPicked()
{
    QFETCH(bool, enterInTheBox);
    // The data tag is part of the torrent name, which changes the info hash, so the two rows add
    // different torrents.
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/made"), QStringLiteral("trio-") + QTest::currentDataTag(),
        {{QStringLiteral("a.txt"), 1000},
         {QStringLiteral("b.txt"), 2000},
         {QStringLiteral("c.txt"), 3000}},
        true);
    const int id = addTorrent(torrent);
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
    // The three starting priorities, keyed by file name. Each file of the torrent is one of these
    // names.
    const QMap<QString, int> atStart = {{"a.txt", High}, {"b.txt", Normal}, {"c.txt", Low}};
    std::vector<lt::download_priority_t> before;
    QStringList expected;
    const lt::file_storage& files = torrent.info->files();
    for (const lt::file_index_t index : files.file_range()) {
        const int priority = atStart.value(QFileInfo(files.file_path(index).c_str()).fileName());
        before.push_back(lt::download_priority_t(std::uint8_t(priority)));
        expected << QString::number(priority);
    }
    // prioritize_files is applied on libtorrent's side later, so the check below is retried.
    handle.prioritize_files(before);
    QTRY_COMPARE(prioritiesOf(handle), expected);

    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* tree = form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
        QAbstractItemModel* content = tree->model();
        const QModelIndex folder = content->index(0, 0);
        QTRY_VERIFY(tree->isExpanded(folder));
        tree->setFocus();
        // Selects all three rows, across the columns up to the priority column.
        tree->selectionModel()->select(
            QItemSelection(content->index(0, 0, folder),
                           content->index(2, TorrentContentModel::PriorityColumn, folder)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto* box = qobject_cast<QComboBox*>(
            tree->indexWidget(content->index(1, TorrentContentModel::PriorityColumn, folder)));
        QVERIFY(box);
        // The middle row's box shows its file's Normal.
        QCOMPARE(box->currentText(), QStringLiteral("Normal"));
        // The focus is given as a click would give it, without changing the box's value.
        box->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), box);
        QPushButton* ok = form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        if (enterInTheBox) {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(form->result(), int(QDialog::Accepted));
    }));
    // Delivers queued events. No change is expected, so there is nothing to wait for.
    QCoreApplication::processEvents();
    QCOMPARE(prioritiesOf(handle), expected);
    // The item stores the same unchanged list.
    QCOMPARE(model()->findItemById(id)->torrentFilesPriorities(), expected);
}

void TestTorrentDetails::torrentRemovedWhileOpen()
{
    const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
        m_root + QStringLiteral("/made"), QStringLiteral("box"),
        {{QStringLiteral("top.txt"), 1000}, {QStringLiteral("inner/deep.txt"), 2000}}, true);
    const int id = addTorrent(torrent);
    QVERIFY(inDetailsWindow(id, [&](TorrentDetailsForm* form) {
        auto* tree = form->findChild<QTreeView*>(QStringLiteral("treeTorrentContent"));
        // The item is removed while its window is open. The form's handle then becomes invalid.
        QVERIFY(model()->removeItemById(id, 0));
        QTRY_VERIFY(!form->handle().is_valid());
        // Expanding asks the gone torrent whether it seeds.
        const QModelIndex folder = tree->model()->index(0, 0);
        QModelIndex inner;
        for (int row = 0; row < tree->model()->rowCount(folder); ++row) {
            if (tree->model()->index(row, 0, folder).data().toString() == QLatin1String("inner")) {
                inner = tree->model()->index(row, 0, folder);
            }
        }
        QVERIFY(inner.isValid());
        // Expanding the folder still works after the torrent is gone.
        tree->expand(inner);
        QVERIFY(tree->isExpanded(inner));
        // Both refreshes run on a window whose torrent is gone. Afterwards Ok must still close it.
        form->refreshFilesProgress();
        form->refreshPeersInfo();
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!form->isVisible());
    }));
    // The item does not come back after the window closes.
    QVERIFY(!model()->findItemById(id));
}

DRAVIK_TEST_MAIN(TestTorrentDetails)
#include "tst_torrentdetails.moc"
