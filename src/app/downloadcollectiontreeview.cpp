/*
 * Shows the download list and turns its selection into start, pause, removal, move, copy and find
 * actions on the download model, keeping the toolbar buttons in step through
 * signalButtonChangePauseImage. Selections are handled as whole-row ranges and replaced in one
 * change each. After any event loop or scheduler run, items are looked up again by id, since rows
 * may have gone. Removal decides what each download deletes while it is still listed, removes the
 * rows, then deletes recorded files and reports those kept. Column widths go to the settings, and
 * model reports repaint only rows seen at the last paint.
 */
#include "app/downloadcollectiontreeview.h"

#include "common/download/detail/partialfilerecord.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "dialogs/torrentdetailsform.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>

#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using utilities::Tr::TranslatableText;

// Each text is translated where it is used, so a change of language shows on the next paint, menu
// or box.
const TranslatableText kEmptyListHint = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "Paste links here to start downloading them (Ctrl+V)")};
const TranslatableText kOpenInFolder = {"MainWindow",
                                        QT_TRANSLATE_NOOP("MainWindow", "Open in folder")};
const TranslatableText kTorrentDetails = {"MainWindow",
                                          QT_TRANSLATE_NOOP("MainWindow", "Torrent details")};
// Source text and disambiguation, as lupdate reads them.
const char* const kStartLabel[] = QT_TRANSLATE_NOOP3("MainWindow", "Start", "Start label");
const char* const kPauseLabel[] = QT_TRANSLATE_NOOP3("MainWindow", "Pause", "Pause label");
const TranslatableText kStart = {"MainWindow", kStartLabel[0], kStartLabel[1]};
const TranslatableText kPause = {"MainWindow", kPauseLabel[0], kPauseLabel[1]};
const TranslatableText kCancel = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Cancel")};
const TranslatableText kRemove = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Remove")};
const TranslatableText kHighPriority = {"AddLinks", QT_TRANSLATE_NOOP("AddLinks", "High Priority")};
const TranslatableText kLowPriority = {"AddLinks", QT_TRANSLATE_NOOP("AddLinks", "Low Priority")};
const TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const TranslatableText kDeleteQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "Are you sure you wish to delete this download?<br/>Deleting will stop the "
                      "download and remove the<br style=\"font-size:20px\"/>item from the disk.")};
const TranslatableText kCancelQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "Are you sure you wish to cancel this download?<br/>Canceling will stop the "
                      "download and remove the<br style=\"font-size:20px\"/>item from the list.")};
const TranslatableText kDontShowAgain = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "Don't show this again")};
const TranslatableText kFilesKept = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "These files were kept on the disk:")};
const TranslatableText kMoreFilesKept = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "and %1 more files")};
const TranslatableText kKeptFileLine = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "%1: %2")};
const TranslatableText kKeptNoFolder = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "the list does not say in which folder it lies")};
const TranslatableText kKeptOtherDownload = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it is another download's unfinished file")};
const TranslatableText kKeptFolder = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it is a folder, not the downloaded file")};
const TranslatableText kKeptNotTrashed = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it could not be moved to the trash")};
const TranslatableText kKeptNotDeleted = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it could not be deleted")};

// Sections 1 to 7 are the stored columns; section 0 is hidden. A header with more than seven
// sections therefore means a model is set.
const int kSavedSections = 7;
// At most this many kept-file lines go into the box; the rest are only counted.
const int kKeptFilesShown = 10;

bool isTorrent(const ItemDC& item)
{
    return DownloadType::isTorrentDownload(item.downloadType());
}

bool mayPause(const ItemDC& item)
{
    const int s = item.status();
    // A seeding torrent may pause; finished, paused and failed downloads may not.
    return s != ItemDC::eFINISHED && s != ItemDC::ePAUSED && s != ItemDC::eERROR;
}

bool mayResume(const ItemDC& item)
{
    const int s = item.status();
    // Failed downloads resume like paused ones, and a finished torrent resumes to seed; a finished
    // plain download does not.
    return s == ItemDC::ePAUSED || s == ItemDC::eERROR ||
           (s == ItemDC::eFINISHED && isTorrent(item));
}

bool isUnfinished(const ItemDC& item)
{
    return item.status() != ItemDC::eFINISHED && item.status() != ItemDC::eSEEDING;
}

// Removes the file a plain download recorded by its full path, wherever it lies, unless another
// download's partial file has taken its place. The reason it was kept, or an empty text.
QString removeRecordedFile(const QString& file, const QString& origin)
{
    // Comparing with the cleaned path refuses paths with "." or ".." parts or doubled separators:
    // "/a/../b" cleans to "/b", so the file is kept with this reason.
    if (QDir::isRelativePath(file) || QDir::cleanPath(file) != file) {
        return kKeptNoFolder.translate(); // never a name resolved against the working folder
    }
    const QFileInfo info(file);
    // A dangling symbolic link does not exist but is still removed. A missing file counts as
    // already gone, with no reason returned.
    if (!info.exists() && !info.isSymLink()) {
        return QString();
    }
    // A symbolic link to a folder reports isDir but is not refused here: the link itself goes on
    // to removal.
    if (info.isDir() && !info.isSymLink()) {
        return kKeptFolder.translate();
    }
    download::detail::PartialFileRecord record;
    const bool recorded = record.read(file);
    // A partial record with another origin marks another download's file, which stays. A file with
    // no record at all is deleted.
    if (recorded && record.origin != origin) {
        return kKeptOtherDownload.translate();
    }
    if (!utilities::deleteRecordedFileOrMoveToTrash(file)) {
        // The DeleteToRecycleBin setting chooses which reason is given for the failure.
        return utilities::readSetting(utilities::Setting::DeleteToRecycleBin).toBool()
                   ? kKeptNotTrashed.translate()
                   : kKeptNotDeleted.translate();
    }
    // The record goes only after the file has gone, so a kept file keeps its record.
    if (recorded) {
        download::detail::PartialFileRecord::remove(file);
    }
    return QString();
}

// Pre-order ids of the downloads under `parent` (the root itself is not a download).
void collectIds(const TreeItem* parent, QList<int>& ids)
{
    // Each child's id comes before the ids of its own children.
    for (int i = 0; i < parent->childCount(); ++i) {
        const TreeItem* child = parent->child(i);
        ids << child->id();
        collectIds(child, ids);
    }
}

// Visits the column-0 index of every download under `parent`, in pre-order.
template <typename Visit>
void forEachDownload(const QAbstractItemModel* list, const QModelIndex& parent, const Visit& visit)
{
    // Indexes are taken in column 0 only; the recursion goes as deep as the tree.
    const int rows = list->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = list->index(row, 0, parent);
        visit(index);
        forEachDownload(list, index, visit);
    }
}

// The rows of `indexes` as one range per run of adjacent rows, each as wide as the row. Selecting
// them is one change of the selection model, and fewer ranges are cheaper to test rows against.
// (The Rows flag would widen them again, merging each into all before it.)
QItemSelection rowRanges(const QAbstractItemModel* list, const QModelIndexList& indexes)
{
    std::vector<std::pair<QModelIndex, int>> rows; // parent, row
    rows.reserve(size_t(indexes.size()));
    for (const QModelIndex& index : indexes) {
        if (index.isValid()) {
            rows.emplace_back(index.parent(), index.row());
        }
    }
    // Sorting by parent, then by row, puts each parent's rows together in order. Rows 3, 4, 5 and
    // 9 under the root then give [3..5] and [9..9].
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        const QModelIndex parent = rows[i].first;
        const int top = rows[i].second;
        int bottom = top;
        // The "<= bottom + 1" test also absorbs repeated rows, such as two cells of row 4, into
        // the same run.
        for (++i; i < rows.size() && rows[i].first == parent && rows[i].second <= bottom + 1; ++i) {
            bottom = rows[i].second;
        }
        // Each range spans all columns of its parent, which is what selectedRowIndexes reads
        // directly as whole rows.
        const int lastColumn = list->columnCount(parent) - 1;
        selection.append(QItemSelectionRange(list->index(top, 0, parent),
                                             list->index(bottom, lastColumn, parent)));
    }
    return selection;
}

} // namespace

DownloadCollectionTreeView::DownloadCollectionTreeView(QWidget* parent) : QTreeView(parent)
{
    // Registering the type lets QItemSelection travel through queued signal connections.
    qRegisterMetaType<QItemSelection>("QItemSelection");
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setRootIsDecorated(false);
    // Every row is one line high. Without this, placing a changed row far below the visible ones
    // measures every row in between, a thousand times a second on a long list.
    setUniformRowHeights(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            &DownloadCollectionTreeView::on_showContextMenu);
    // Files the torrent engine kept when it moved a removed torrent's files to the trash.
    connect(TorrentsListener::instance(), &TorrentsListener::filesKept, this,
            &DownloadCollectionTreeView::showKeptFiles);
    // With a zero interval, all status changes made in one pass of the event loop collapse into
    // one recount of the buttons.
    m_buttonStatesTimer.setSingleShot(true);
    m_buttonStatesTimer.setInterval(0);
    connect(&m_buttonStatesTimer, &QTimer::timeout, this,
            &DownloadCollectionTreeView::getUpdateItem);
    // Scrolling, expanding and collapsing change which rows are shown. The remembered range is
    // dropped until the next paint records it, and until then dataChanged lets every row through.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &DownloadCollectionTreeView::forgetShownRows);
    connect(this, &QTreeView::expanded, this, &DownloadCollectionTreeView::forgetShownRows);
    connect(this, &QTreeView::collapsed, this, &DownloadCollectionTreeView::forgetShownRows);
}

DownloadCollectionTreeView::~DownloadCollectionTreeView()
{
    // Without a model the header has no sections: nothing worth keeping.
    if (header()->count() > kSavedSections) {
        QStringList sizes;
        for (int section = 1; section <= kSavedSections; ++section) {
            sizes << QString::number(header()->sectionSize(section));
        }
        utilities::writeSetting(utilities::Setting::DownloadsHeaderSizes, sizes);
    }
}

DownloadCollectionModel* DownloadCollectionTreeView::downloadModel() const
{
    return qobject_cast<DownloadCollectionModel*>(model());
}

TreeItem* DownloadCollectionTreeView::itemAt(const QModelIndex& index) const
{
    DownloadCollectionModel* list = downloadModel();
    // Null when the model is not the download model.
    return list ? list->itemFromIndex(index) : nullptr;
}

void DownloadCollectionTreeView::setDownloadModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    connect(this, &QAbstractItemView::clicked, this, &DownloadCollectionTreeView::on_clicked);
    connect(this, &QAbstractItemView::doubleClicked, this,
            &DownloadCollectionTreeView::on_doubleClicked);
    // The selection model exists only once setModel has run, so its hookup has to follow it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DownloadCollectionTreeView::on_ItemSelectChanged);
    // Only the download model's own signals need the cast. Any model still gets the row-change
    // hooks below.
    if (auto* list = qobject_cast<DownloadCollectionModel*>(model)) {
        connect(list, &DownloadCollectionModel::existingItemAdded, this,
                &DownloadCollectionTreeView::onExistingItemAdded);
        // Start All changes thousands of statuses in one go, and each answer reads the whole
        // selection: the buttons follow once the changes are made.
        connect(list, &DownloadCollectionModel::statusChanged, this, [this] {
            if (!m_buttonStatesTimer.isActive()) {
                m_buttonStatesTimer.start();
            }
        });
        connect(list, &DownloadCollectionModel::downloadingFinished, this,
                &DownloadCollectionTreeView::downloadingFinished);
    }
    // Any structural change shifts rows, so the remembered shown range is no longer valid.
    if (model) {
        const auto forget = &DownloadCollectionTreeView::forgetShownRows;
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
    }
    forgetShownRows();
    // Sections stay in place because the stored widths are read back by section number.
    header()->setSectionsMovable(false);
    setSortingEnabled(false);
    restoreHeaderSizes();
}

void DownloadCollectionTreeView::restoreHeaderSizes()
{
    // Column 0 stays hidden and is not among the stored widths.
    header()->hideSection(0);
    const QStringList sizes =
        utilities::readSetting(utilities::Setting::DownloadsHeaderSizes).toStringList();
    // Anything but exactly seven integers falls back to fitting: a stored list of six, or "abc"
    // anywhere in it. Widths applied before the bad entry are then overridden by the fit.
    bool restored = sizes.size() == kSavedSections;
    for (int i = 0; restored && i < kSavedSections; ++i) {
        bool ok = false;
        const int width = sizes.at(i).toInt(&ok, 10);
        if (!ok) {
            restored = false;
            break;
        }
        header()->resizeSection(i + 1, width);
    }
    // A fit made now uses the fonts the list has before it is shown. The flag asks showEvent for a
    // second fit.
    m_fitColumnsWhenShown = !restored;
    if (!restored) {
        fitColumnsToContents();
    }
}

int DownloadCollectionTreeView::cellWidth(const QString& text) const
{
    // Measures the way the style sizes an item cell holding that text, with its margins and the
    // view's font included.
    QStyleOptionViewItem option = viewOptions();
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
}

// Without stored widths each column takes the width of its header and of a wide typical value in
// the font at hand: fixed widths made for one font cut headers and values in another.
void DownloadCollectionTreeView::fitColumnsToContents()
{
    // Before a model is set, the header lacks the sections to resize.
    if (!model() || header()->count() <= kSavedSections) {
        return;
    }
    ensurePolished();
    QStringList statuses;
    // Samples every status text from queued to stalled in enum order, plus an error line built
    // around a 404 HTTP status as a long example.
    for (int status = ItemDC::eQUEUED; status <= ItemDC::eSTALLED; ++status) {
        statuses << DownloadCollectionModel::statusText(status);
    }
    statuses << QCoreApplication::translate("DownloadCollectionModel", "Error: ") +
                    QCoreApplication::translate("ErrorMsg", "HTTP status: %1").arg(404);
    const QString speed = QStringLiteral("%1 KB/s").arg(99999.9, 0, 'f', 1);
    // 999.99 * 1048576 is 1048565514.24, truncated to 1048565514 bytes, just under 1000 MiB.
    const QString mebibytes = utilities::formatSize(std::uint64_t(999.99 * 1048576));
    const QString size = QStringLiteral("%1 / %1").arg(mebibytes); // "MB" is wider than "GB"
    const struct
    {
        int section;
        int atLeast;
        QStringList samples;
    } columns[] = {
        {DownloadCollectionModel::NameColumn, 200, {}},
        {DownloadCollectionModel::StatusColumn, 0, statuses},
        {DownloadCollectionModel::SpeedDownColumn, 0, {speed}},
        {DownloadCollectionModel::SpeedUpColumn, 0, {speed}},
        {DownloadCollectionModel::ProgressColumn, 100, {}},
        {DownloadCollectionModel::SizeColumn,
         0,
         {size, QCoreApplication::translate("MainWindow", "Unknown")}},
        {DownloadCollectionModel::SourceColumn, 80, {}},
    };
    for (const auto& column : columns) {
        // Each width is the largest of the floor, the header's own hint and every sample's cell
        // width; the name column never goes below 200 pixels.
        int width = std::max(column.atLeast, header()->sectionSizeHint(column.section));
        for (const QString& sample : column.samples) {
            width = std::max(width, cellWidth(sample));
        }
        header()->resizeSection(column.section, width);
    }
}

void DownloadCollectionTreeView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    // The main window gets its style sheet, and with it the list's fonts, after the model was
    // set: the first start measures again once the list is shown.
    if (m_fitColumnsWhenShown) {
        // The flag is cleared first, so later shows keep whatever widths the user has set.
        m_fitColumnsWhenShown = false;
        fitColumnsToContents();
    }
}

// ---- selection and button states ----

QModelIndexList DownloadCollectionTreeView::selectedRowIndexes() const
{
    const QItemSelectionModel* selection = selectionModel();
    if (!selection || !model()) {
        return QModelIndexList();
    }
    // selectedRows tests every row against every range; with thousands of ranges (every third
    // row selected) that is seconds. Ranges as wide as a row give their rows directly.
    const QItemSelection ranges = selection->selection();
    // Rows come in range order, not necessarily model order. The seen set drops rows that
    // overlapping ranges repeat.
    QModelIndexList rows;
    QSet<QModelIndex> seen;
    for (const QItemSelectionRange& range : ranges) {
        const QModelIndex parent = range.parent();
        if (range.left() != 0 || range.right() != model()->columnCount(parent) - 1) {
            return selection->selectedRows(0); // part of a row: Qt's own rule decides
        }
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex index = model()->index(row, 0, parent);
            if (!seen.contains(index)) {
                seen.insert(index);
                rows << index;
            }
        }
    }
    return rows;
}

QList<int> DownloadCollectionTreeView::selectedIds() const
{
    QList<int> ids;
    if (!selectionModel()) {
        return ids;
    }
    const QModelIndexList rows = selectedRowIndexes();
    // Rows without an item are skipped, so there may be fewer ids than rows.
    for (const QModelIndex& index : rows) {
        if (TreeItem* item = itemAt(index)) {
            ids << item->id();
        }
    }
    return ids;
}

DownloadCollectionTreeView::ButtonStates DownloadCollectionTreeView::buttonStates() const
{
    ButtonStates states;
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        const TreeItem* item = itemAt(index);
        if (!item) {
            continue;
        }
        // Each flag is true once any selected download allows the action; an empty selection
        // leaves every flag as ButtonStates starts it.
        states.canPause = states.canPause || mayPause(*item);
        states.canResume = states.canResume || mayResume(*item);
        states.canCancel = states.canCancel || isUnfinished(*item);
    }
    return states;
}

void DownloadCollectionTreeView::emitButtonStates()
{
    const ButtonStates states = buttonStates();
    emit signalButtonChangePauseImage(states.canPause, states.canResume, states.canCancel,
                                      states.canStop);
}

void DownloadCollectionTreeView::getUpdateItem()
{
    emitButtonStates();
}

void DownloadCollectionTreeView::on_ItemSelectChanged(QItemSelection, QItemSelection)
{
    emitButtonStates();
}

void DownloadCollectionTreeView::on_clicked(QModelIndex) {}

// Double-clicking opens the folder of the current item, which the click just made current.
void DownloadCollectionTreeView::on_doubleClicked(QModelIndex)
{
    on_OpenFolder();
}

// The selecting actions below select all their rows at once: row by row, each row would be one
// more change of the selection, and the buttons would be recomputed for each.
void DownloadCollectionTreeView::replaceSelection(const QItemSelection& rows)
{
    // Replacing in one call makes Qt compare every old range with every new one; clearing first
    // keeps both changes linear.
    selectionModel()->clearSelection();
    selectionModel()->select(rows, QItemSelectionModel::Select);
}

void DownloadCollectionTreeView::selectRows(const QModelIndexList& indexes)
{
    replaceSelection(rowRanges(model(), indexes));
}

void DownloadCollectionTreeView::onExistingItemAdded(QModelIndex index)
{
    // The download that was added again becomes the only selected row.
    selectRows({index});
}

void DownloadCollectionTreeView::invertSelection()
{
    QAbstractItemModel* list = model();
    if (!list || !selectionModel()) {
        return;
    }
    // Toggling each top-level row, worked out here: Qt's toggle splits its ranges row by row.
    const int rows = list->rowCount();
    std::vector<bool> wasSelected(size_t(rows), false);
    QModelIndexList selected;
    const QModelIndexList current = selectedRowIndexes();
    for (const QModelIndex& index : current) {
        if (index.parent().isValid()) {
            selected << index; // not a top-level row: the toggle leaves it
        } else {
            // Top-level rows only: for example, with five rows and rows 1 and 3 selected, rows 0,
            // 2 and 4 end up selected, and selected child rows stay as they were.
            wasSelected[size_t(index.row())] = true;
        }
    }
    for (int row = 0; row < rows; ++row) {
        if (!wasSelected[size_t(row)]) {
            selected << list->index(row, 0);
        }
    }
    replaceSelection(rowRanges(list, selected));
}

void DownloadCollectionTreeView::selectCompletedItems()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    QModelIndexList completed;
    forEachDownload(list, QModelIndex(), [&](const QModelIndex& index) {
        // Matches are added to the current selection rather than replacing it, since no clear
        // comes first.
        if (list->itemFromIndex(index)->isFinalState()) {
            completed << index;
        }
    });
    selectionModel()->select(rowRanges(list, completed), QItemSelectionModel::Select);
}

// ---- start and pause ----

void DownloadCollectionTreeView::resumeSelected()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    QList<QPair<int, int>> resumable; // id and row
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        const TreeItem* item = itemAt(index);
        if (item && mayResume(*item)) {
            // The row is recorded before any start, and setPriority later receives that row number
            // as the item's priority.
            resumable.append({item->id(), index.row()});
        }
    }
    // A start may run the scheduler, which changes the list: each item is looked up again.
    for (const auto& entry : qAsConst(resumable)) {
        if (TreeItem* item = list->findItemById(entry.first)) {
            item->setPriority(entry.second);
            list->continueItem(item);
        }
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::pauseSelected()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    // Ids are taken up front and each item is found again, so every pause acts on the list as it
    // is at that moment.
    const QList<int> ids = selectedIds();
    for (const int id : ids) {
        TreeItem* item = list->findItemById(id);
        if (item && mayPause(*item)) {
            list->setItemStatus(item, ItemDC::ePAUSED);
        }
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::pauseAllItemsRecursive(TreeItem* parent)
{
    DownloadCollectionModel* list = downloadModel();
    QList<int> ids;
    // All ids are gathered before any status changes, so the changes cannot disturb the walk over
    // the tree. Unlike resumeSelected, no priority is set.
    collectIds(parent, ids);
    for (const int id : qAsConst(ids)) {
        TreeItem* item = list->findItemById(id);
        if (item && mayPause(*item)) {
            list->setItemStatus(item, ItemDC::ePAUSED);
        }
    }
}

void DownloadCollectionTreeView::resumeAllItemsRecursive(TreeItem* parent)
{
    DownloadCollectionModel* list = downloadModel();
    QList<int> ids;
    collectIds(parent, ids);
    for (const int id : qAsConst(ids)) {
        TreeItem* item = list->findItemById(id);
        if (item && mayResume(*item)) {
            list->continueItem(item);
        }
    }
}

void DownloadCollectionTreeView::pauseAllItems()
{
    if (DownloadCollectionModel* list = downloadModel()) {
        // The invalid index stands for the root, whose children are the top-level downloads.
        pauseAllItemsRecursive(list->itemFromIndex(QModelIndex()));
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::resumeAllItems()
{
    if (DownloadCollectionModel* list = downloadModel()) {
        resumeAllItemsRecursive(list->itemFromIndex(QModelIndex()));
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::startDownloadItem()
{
    resumeSelected();
}

void DownloadCollectionTreeView::pauseDownloadItem()
{
    pauseSelected();
}

void DownloadCollectionTreeView::on_ItemResume()
{
    resumeSelected();
}

void DownloadCollectionTreeView::on_ItemPause()
{
    pauseSelected();
}

// ---- removal ----

void DownloadCollectionTreeView::on_ItemCancel()
{
    deleteSelected(false);
}

bool DownloadCollectionTreeView::confirmRemoval(bool withFiles)
{
    QMessageBox box(QMessageBox::NoIcon, kProductTitle.translate(), QString(),
                    QMessageBox::Yes | QMessageBox::No, parentWidget(),
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // A deletion with files asks every time; the don't-show setting covers only Cancel.
    if (withFiles) {
        box.setText(kDeleteQuestion.translate());
        return box.exec() == QMessageBox::Yes;
    }
    if (!utilities::readSetting(utilities::Setting::ShowCancelWarning).toBool()) {
        return true;
    }
    // Cancel asks only when some selected download is not yet in a final state; removing finished
    // rows goes ahead without a question.
    bool anyRunning = false;
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        const TreeItem* item = itemAt(index);
        if (item && !item->isFinalState()) {
            anyRunning = true;
            break;
        }
    }
    if (!anyRunning) {
        return true;
    }
    box.setText(kCancelQuestion.translate());
    auto* dontShow = new QCheckBox(kDontShowAgain.translate(), &box);
    box.setCheckBox(dontShow);
    if (box.exec() != QMessageBox::Yes) {
        return false;
    }
    // The setting is written only on Yes, so No leaves the warning on even when the box was
    // ticked.
    utilities::writeSetting(utilities::Setting::ShowCancelWarning, !dontShow->isChecked());
    return true;
}

void DownloadCollectionTreeView::deleteSelected(bool withFiles)
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    // The question runs an event loop: what is removed is what was selected when it was asked.
    const QList<int> ids = selectedIds();
    if (!confirmRemoval(withFiles)) {
        return;
    }
    // What each removal deletes is decided while the downloads are still there; the files go
    // once they are out of the list, which has stopped their tasks.
    struct FileToRemove
    {
        QString file;
        QString origin;
    };
    // Each removal pairs an id with 1 when its data is to be deleted and 0 otherwise, which is
    // what removeItemsById reads.
    QList<QPair<int, int>> removals;
    QList<FileToRemove> files;
    QStringList kept;
    for (const int id : ids) {
        const TreeItem* item = list->findItemById(id);
        if (!item) {
            continue; // removed meanwhile
        }
        // Read before anything is removed, because the status decides what gets deleted.
        const bool unfinished = isUnfinished(*item);
        if (isTorrent(*item)) {
            // libtorrent deletes the torrent's own files and nothing else; Cancel spares data
            // that was on disk before the torrent was added (a torrent added to seed it).
            const bool deleteData =
                withFiles || (unfinished && TorrentManager::isSessionCreated() &&
                              TorrentManager::instance()->ownsTorrentData(id));
            // Kept files are listed only when an unfinished torrent's data is spared.
            if (unfinished && !deleteData && TorrentManager::isSessionCreated()) {
                kept << TorrentManager::instance()->filesKeptByCancel(id);
            }
            removals.append({id, deleteData ? 1 : 0});
            continue;
        }
        removals.append({id, withFiles ? 1 : 0});
        // Shift+Delete takes a plain download's file whatever its state. Cancel takes only an
        // unfinished download's file, and a finished file stays. The origin comes from the initial
        // URL so that it can be compared with the partial record.
        if ((withFiles || unfinished) && !item->downloadedFileName().isEmpty()) {
            files.append({item->downloadedFileName(),
                          download::detail::PartialFileRecord::originOf(QUrl(item->initialURL()))});
        }
    }
    // Every selected row goes: a selection of scattered rows would be split and shifted again at
    // each removal.
    clearSelection();
    list->removeItemsById(removals);
    for (const FileToRemove& entry : qAsConst(files)) {
        // Each kept file is logged and listed with its reason, using native separators.
        const QString reason = removeRecordedFile(entry.file, entry.origin);
        if (!reason.isEmpty()) {
            qWarning() << "DownloadCollectionTreeView: kept" << entry.file << reason;
            kept << kKeptFileLine.translate().arg(QDir::toNativeSeparators(entry.file), reason);
        }
    }
    if (!kept.isEmpty()) {
        showKeptFiles(kept);
    }
}

void DownloadCollectionTreeView::showKeptFiles(const QStringList& lines)
{
    // A box that still fits on the screen when a thousand downloads went at once.
    QStringList shown = lines.mid(0, kKeptFilesShown);
    // For example, 25 lines show the first 10 and then "and 15 more files".
    if (lines.size() > shown.size()) {
        shown << kMoreFilesKept.translate().arg(lines.size() - shown.size());
    }
    QMessageBox box(QMessageBox::Information, kProductTitle.translate(),
                    kFilesKept.translate() + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')),
                    QMessageBox::Ok, parentWidget(), Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Plain text, so file names that contain markup are shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ---- context menu, folders, finished downloads ----

QString DownloadCollectionTreeView::torrentContentPathFor(int id)
{
    // Without a session there is no handle. The empty path returned means nothing to open for
    // every caller.
    if (!TorrentManager::isSessionCreated()) {
        return QString();
    }
    try {
        return torrentContentPath(TorrentManager::instance()->handleFor(id));
    } catch (const std::exception& e) {
        qWarning() << Q_FUNC_INFO << "caught exception:" << e.what();
    }
    return QString();
}

void DownloadCollectionTreeView::on_showContextMenu(QPoint)
{
    // The folder and details entries act on the current row. Start, Pause and Cancel reflect the
    // whole selection through buttonStates.
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        return;
    }
    const TreeItem* item = itemAt(current);
    if (!item) {
        return;
    }
    const int type = item->downloadType();
    const ButtonStates states = buttonStates();

    QMenu menu;
    menu.setObjectName(QStringLiteral("DownloadContextMenu"));
    QAction* open =
        menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-folder-icon-normal.png")),
                       kOpenInFolder.translate(), this, &DownloadCollectionTreeView::on_OpenFolder);
    // A magnet link never opens a folder, and a torrent file opens one only when its content path
    // exists on disk. Plain downloads keep the entry enabled.
    if (type == DownloadType::MagnetLink) {
        open->setEnabled(false);
    } else if (type == DownloadType::TorrentFile) {
        const QString content = torrentContentPathFor(item->id());
        open->setEnabled(!content.isEmpty() && QFile::exists(content));
    }
    if (DownloadType::isTorrentDownload(type)) {
        QAction* details = menu.addAction(
            QIcon(QStringLiteral(":/icons/Drop-down-torrent-icon-normal.png")),
            kTorrentDetails.translate(), this, &DownloadCollectionTreeView::on_showTorrentDetails);
        // The details entry is shown for both torrent kinds but works only for a torrent file.
        details->setEnabled(type == DownloadType::TorrentFile);
    }
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-start-icon-normal.png")),
                   kStart.translate(), this, &DownloadCollectionTreeView::on_ItemResume)
        ->setEnabled(states.canResume);
    menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-pause-icon-normal.png")),
                   kPause.translate(), this, &DownloadCollectionTreeView::on_ItemPause)
        ->setEnabled(states.canPause);
    // The label is Cancel while any selected download is unfinished, and Remove otherwise. Both
    // run on_ItemCancel, that is deleteSelected(false).
    if (states.canCancel) {
        menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-cancel-icon-normal.png")),
                       kCancel.translate(), this, &DownloadCollectionTreeView::on_ItemCancel);
    } else {
        menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-clean-icon-normal.png")),
                       kRemove.translate(), this, &DownloadCollectionTreeView::on_ItemCancel);
    }
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-up-icon-normal.png")),
                   kHighPriority.translate(), this, &DownloadCollectionTreeView::on_MoveUp);
    menu.addAction(QIcon(QStringLiteral(":/icons/Drop-down-down-icon-normal.png")),
                   kLowPriority.translate(), this, &DownloadCollectionTreeView::on_MoveDown);
    // exec runs a nested event loop until an entry is chosen or the menu is closed.
    menu.exec(QCursor::pos());
}

void DownloadCollectionTreeView::on_OpenFolder()
{
    const TreeItem* item = itemAt(currentIndex());
    if (!item || !currentIndex().isValid()) {
        return;
    }
    switch (item->downloadType()) {
    case DownloadType::MagnetLink:
        return;
    case DownloadType::TorrentFile: {
        const QString content = torrentContentPathFor(item->id());
        if (content.isEmpty()) {
            return;
        }
        const QFileInfo info(content);
        // A torrent gives its absolute content path together with the folder that holds it.
        emit signalOpenTorrentFolder(info.absoluteFilePath(), info.dir().path());
        return;
    }
    default:
        // A plain download gives its recorded file name, which may be empty.
        emit signalOpenFolder(item->downloadedFileName());
    }
}

void DownloadCollectionTreeView::downloadingFinished(ItemDC a_item)
{
    // Only finished or seeding downloads notify. The name is the last part of the path, and an
    // empty path, such as a torrent without a session, sends nothing.
    if (a_item.status() != ItemDC::eFINISHED && a_item.status() != ItemDC::eSEEDING) {
        return;
    }
    const QString path =
        isTorrent(a_item) ? torrentContentPathFor(a_item.id()) : a_item.downloadedFileName();
    const QString name = utilities::fileNameOfPath(path);
    if (!name.isEmpty()) {
        emit signalDownloadFinished(name);
    }
}

// ---- moving, copying, finding ----

void DownloadCollectionTreeView::moveSelected(int delta)
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    // moveItems returns the moved rows' new indexes. Selecting them keeps the block selected for
    // the next step up or down.
    selectRows(list->moveItems(selectedRowIndexes(), delta));
}

void DownloadCollectionTreeView::on_MoveUp()
{
    moveSelected(-1);
}

void DownloadCollectionTreeView::on_MoveDown()
{
    moveSelected(+1);
}

void DownloadCollectionTreeView::copySelectedLinks()
{
    if (!selectionModel()) {
        return;
    }
    QStringList links;
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        if (const TreeItem* item = itemAt(index)) {
            // Spaces become %20 so that each link stays one unbroken line. The links are then
            // joined by line feeds.
            links << QString(item->initialURL()).replace(QLatin1Char(' '), QLatin1String("%20"));
        }
    }
    if (!links.isEmpty()) {
        QApplication::clipboard()->setText(links.join(QLatin1Char('\n')), QClipboard::Clipboard);
    }
}

QModelIndexList DownloadCollectionTreeView::matchingItems(const QString& text) const
{
    QModelIndexList matches;
    if (DownloadCollectionModel* list = downloadModel()) {
        forEachDownload(list, QModelIndex(), [&](const QModelIndex& index) {
            // Case-insensitive substring test on the display name; empty text matches every
            // download.
            if (list->itemFromIndex(index)->displayName().contains(text, Qt::CaseInsensitive)) {
                matches << index;
            }
        });
    }
    return matches;
}

int DownloadCollectionTreeView::countMatchingItems(const QString& text) const
{
    return matchingItems(text).size();
}

void DownloadCollectionTreeView::selectMatchingItems(const QString& text)
{
    if (!downloadModel()) {
        return;
    }
    const QModelIndexList matches = matchingItems(text);
    // The selection is replaced, so no match clears it. The view scrolls to the first match in
    // pre-order.
    replaceSelection(rowRanges(model(), matches));
    if (!matches.isEmpty()) {
        scrollTo(matches.first(), QAbstractItemView::EnsureVisible);
    }
}

void DownloadCollectionTreeView::showFindDialog()
{
    QInputDialog dialog(utilities::findMainWindow());
    dialog.setModal(true);
    dialog.setWindowTitle(tr("Find Items"));
    // Forty spaces pad the first label, so the dialog opens wide enough for the longer counting
    // label that replaces it.
    dialog.setLabelText(tr("Substring to select:") + QString(40, QLatin1Char(' ')));
    connect(&dialog, &QInputDialog::textValueChanged, &dialog,
            [this, &dialog](const QString& text) {
                // Every edit walks the whole list once to count the matches.
                dialog.setLabelText(
                    tr("Substring to select (%1 items found):").arg(countMatchingItems(text)));
            });
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    selectMatchingItems(dialog.textValue());
}

// ---- torrent details ----

void DownloadCollectionTreeView::on_showTorrentDetails()
{
    qDebug() << Q_FUNC_INFO;
    showTorrentDetailsDialog(itemAt(currentIndex()));
}

void DownloadCollectionTreeView::showTorrentDetailsDialog(TreeItem* item)
{
    DownloadCollectionModel* list = downloadModel();
    if (!list || !item || !TorrentManager::isSessionCreated()) {
        return;
    }
    // The window runs its own event loop, in which the item may go: only its id is kept.
    const int id = item->id();
    try {
        const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
        // An invalid handle means no window is opened.
        if (!handle.is_valid()) {
            return;
        }
        // The refreshes below may run on libtorrent's network thread and hold the last
        // reference: the window is then still deleted on its own thread.
        const std::shared_ptr<TorrentDetailsForm> form(
            new TorrentDetailsForm(handle, utilities::findMainWindow()),
            [](TorrentDetailsForm* window) { window->deleteLater(); });
        const std::weak_ptr<TorrentDetailsForm> weakForm = form;
        TorrentsListener* listener = TorrentsListener::instance();
        // Each report of this download runs one refresh while the window exists.
        const auto feed = [listener, id, weakForm](void (TorrentsListener::*report)(ItemDC),
                                                   void (TorrentDetailsForm::*refresh)()) {
            return connect(
                listener, report, listener,
                [id, weakForm, refresh](ItemDC a_item) {
                    if (a_item.id() != id) {
                        return;
                    }
                    if (const std::shared_ptr<TorrentDetailsForm> window = weakForm.lock()) {
                        (window.get()->*refresh)();
                    }
                },
                Qt::DirectConnection);
        };
        const QMetaObject::Connection progress =
            feed(&TorrentsListener::sizeCurrDownlChange, &TorrentDetailsForm::refreshFilesProgress);
        const QMetaObject::Connection peers =
            feed(&TorrentsListener::speedChange, &TorrentDetailsForm::refreshPeersInfo);
        // Modal to the main window only: the tray menu and its Exit stay usable while it is open.
        form->setWindowModality(form->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        const int result = form->exec();
        // Disconnected once the window closes, so no new refresh starts. One still running may
        // hold the last reference.
        disconnect(progress);
        disconnect(peers);
        // Found again by id because the download may have gone while the window was open.
        TreeItem* current = list->findItemById(id);
        if (result != QDialog::Accepted || !current) {
            return;
        }
        // total_wanted is the byte count of the files chosen for download, stored as the item's
        // size.
        current->setSize(form->handle().status(lt::status_flags_t{}).total_wanted);
        const QStringList priorities = form->filesPriorities();
        // A save is queued only when the file priorities actually changed.
        if (priorities != current->torrentFilesPriorities()) {
            current->setTorrentFilesPriorities(priorities);
            list->saveToFileQueued();
        }
    } catch (const std::exception& e) {
        qWarning() << Q_FUNC_INFO << "caught exception:" << e.what();
    }
}

// ---- events ----

void DownloadCollectionTreeView::keyPressEvent(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_A:
        if (control) {
            selectAll();
        }
        break;
    case Qt::Key_C:
        if (control) {
            copySelectedLinks();
        }
        break;
    case Qt::Key_Delete:
        // Plain Delete cancels or removes the selection; Shift+Delete also deletes its files.
        deleteSelected(event->modifiers() & Qt::ShiftModifier);
        break;
    case Qt::Key_Up:
        if (control) {
            moveSelected(-1);
        }
        break;
    case Qt::Key_Down:
        if (control) {
            moveSelected(+1);
        }
        break;
    default:
        break;
    }
    // The list has no keyboard navigation of its own: the plain widget handling ignores the key.
    QWidget::keyPressEvent(event);
}

void DownloadCollectionTreeView::dataChanged(const QModelIndex& topLeft,
                                             const QModelIndex& bottomRight,
                                             const QVector<int>& roles)
{
    // Many downloads report every second, most of them out of sight on a long list, and the
    // model announces each as a run of its row's columns, for which Qt repaints the whole list:
    // together that costs the window more than the reports themselves. A row out of sight needs
    // nothing (a change of the rows lays the list out and repaints it anyway), and a row in
    // sight is announced cell by cell, so that only it is repainted and nothing forces a pending
    // layout.
    if (!topLeft.isValid() || topLeft.row() != bottomRight.row() ||
        topLeft.parent() != bottomRight.parent()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Only top-level rows are filtered. Child rows always pass, and so does everything while no
    // range is known (-1).
    if (m_firstShownRow >= 0 && !topLeft.parent().isValid() &&
        (topLeft.row() < m_firstShownRow || topLeft.row() > m_lastShownRow)) {
        return;
    }
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
        const QModelIndex cell = topLeft.sibling(topLeft.row(), column);
        QTreeView::dataChanged(cell, cell, roles);
    }
}

void DownloadCollectionTreeView::rememberShownRows()
{
    // A child row counts as the row of its top-level ancestor.
    const auto topLevelRow = [](QModelIndex index) {
        while (index.parent().isValid()) {
            index = index.parent();
        }
        return index.row();
    };
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (!first.isValid()) {
        forgetShownRows();
        return;
    }
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    m_firstShownRow = topLevelRow(first);
    // With no row at the bottom pixel, the list is shorter than the viewport, and every row from
    // the first on counts as shown.
    m_lastShownRow = last.isValid() ? topLevelRow(last) : std::numeric_limits<int>::max();
}

void DownloadCollectionTreeView::forgetShownRows()
{
    m_firstShownRow = -1;
    m_lastShownRow = -1;
}

void DownloadCollectionTreeView::resizeEvent(QResizeEvent* event)
{
    // A new size changes how many rows fit, so the range is measured again at the next paint.
    forgetShownRows();
    QTreeView::resizeEvent(event);
}

void DownloadCollectionTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    // The context menu comes through customContextMenuRequested. Ignoring the right-button release
    // keeps the base view from acting on it.
    if (event->button() == Qt::RightButton) {
        event->ignore();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void DownloadCollectionTreeView::paintEvent(QPaintEvent* event)
{
    if (model() && model()->rowCount() > 0) {
        // Every real paint records the rows now in sight, for dataChanged to filter by.
        QTreeView::paintEvent(event);
        rememberShownRows();
        return;
    }
    // An empty list draws the hint instead, and with no rows there is nothing to filter.
    forgetShownRows();
    QPainter painter(viewport());
    painter.setPen(Qt::gray);
    painter.setFont(utilities::defaultFont());
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, kEmptyListHint.translate());
}
