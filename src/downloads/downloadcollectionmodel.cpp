/*
 * A Qt item model over a tree of download nodes under one root node, with a multi-valued map from
 * id to node so that every lookup by id skips a tree walk. Signals from the torrent listener and
 * change calls from the plain-download side find their node by id, update its fields and repaint
 * the changed columns. Status and size changes also schedule the totals on a zero-interval
 * single-shot timer, and changes to stored fields queue a save through ModelStateSaver, which is
 * handed a copy of the tree. Construction loads the stored list; init later hands its torrents to
 * the session to be added in the background. Drag and drop, removal and moving rows keep the id
 * map and the priority numbers in step with the rows.
 */
#include "downloads/downloadcollectionmodel.h"

#include "common/download/linkcredentials.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "torrent/addtorrentformhelper.h"
#include "torrent/classifylink.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QSet>
#include <QTimer>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <vector>

namespace {

// Used for every cell's Qt::TextAlignmentRole.
const int kTextAlignment = Qt::AlignLeft | Qt::AlignVCenter; // 129

const utilities::Tr::TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const utilities::Tr::TranslatableText kDamagedListText = {
    "DownloadCollectionModel",
    QT_TRANSLATE_NOOP("DownloadCollectionModel",
                      "The download list could not be read completely; %1 downloads were "
                      "recovered.\nThe unreadable file was kept as:\n%2")};
const utilities::Tr::TranslatableText kErrorTitle = {
    "DownloadCollectionModel", QT_TRANSLATE_NOOP("DownloadCollectionModel", "Error")};
const utilities::Tr::TranslatableText kDiskSpaceText = {
    "DownloadCollectionModel",
    QT_TRANSLATE_NOOP("DownloadCollectionModel",
                      "Not enough space on disk '%1:'\nCannot save data!")};
const utilities::Tr::TranslatableText kSaveFailedText = {
    "DownloadCollectionModel",
    QT_TRANSLATE_NOOP("DownloadCollectionModel",
                      "The download list cannot be saved to\n%1\nChanges made now will be lost "
                      "when the program ends.")};

// Indexed directly by status value in data(); hasStatusColor keeps that index inside the array.
const QColor kStatusColors[] = {
    QColor(0x33, 0x22, 0x88), QColor(0x88, 0xCC, 0xEE), QColor(0x44, 0xAA, 0x99),
    QColor(0x11, 0x77, 0x33), QColor(0x99, 0x99, 0x33), QColor(0xDD, 0xCC, 0x77),
    QColor(0xCC, 0x66, 0x77), QColor(0x88, 0x22, 0x55), QColor(0xAA, 0x44, 0x99)};
// Taken from the array itself, so a color added above widens the range hasStatusColor accepts.
const int kStatusColorCount = int(sizeof(kStatusColors) / sizeof(kStatusColors[0]));

// In column order, indexed by the column enum; the ID entry is shown untranslated by headerData.
const char* const kColumnNames[] = {
    "ID",
    QT_TRANSLATE_NOOP("MainWindow", "Name"),
    QT_TRANSLATE_NOOP("MainWindow", "Status"),
    QT_TRANSLATE_NOOP("MainWindow", "Speed down"),
    QT_TRANSLATE_NOOP("MainWindow", "Speed up"),
    QT_TRANSLATE_NOOP("MainWindow", "Progress"),
    QT_TRANSLATE_NOOP("MainWindow", "Size"),
    QT_TRANSLATE_NOOP("MainWindow", "Source"),
};

const QMap<int, utilities::Tr::TranslatableText>& statusTable()
{
    // Built once, on first use; a status with no entry gets an empty text from statusText.
    static const QMap<int, utilities::Tr::TranslatableText> table = {
        {ItemDC::eQUEUED, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Queued")}},
        {ItemDC::eDOWNLOADING, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Downloading")}},
        {ItemDC::eCONNECTING, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Connecting...")}},
        {ItemDC::eFINISHED, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Complete")}},
        {ItemDC::ePAUSED, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Paused")}},
        {ItemDC::eERROR, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Failed")}},
        {ItemDC::eSTARTING, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Starting")}},
        {ItemDC::eSEEDING, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Seeding")}},
        {ItemDC::eSTALLED, {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Stalled")}},
    };
    return table;
}

QString speedText(float speed)
{
    // A zero, negative or tiny speed shows a blank cell rather than "0.0 KB/s".
    if (speed <= FLT_EPSILON) {
        return QString();
    }
    // One decimal: 12.34 shows as "12.3 KB/s".
    return QStringLiteral("%1 KB/s").arg(double(speed), 0, 'f', 1);
}

bool isTorrent(const ItemDC& item)
{
    return DownloadType::isTorrentDownload(item.downloadType());
}

// Order of two nodes in a depth-first walk from the root: the rows from the root down.
QVector<int> treePosition(const TreeItem* item)
{
    // QVector compares element by element, so [0, 2] (third child of the first row) sorts before
    // [1]. The root, or a node with no parent, gives an empty vector, which sorts before
    // everything.
    QVector<int> rows;
    for (const TreeItem* node = item; node && node->parentItem(); node = node->parentItem()) {
        rows.prepend(node->parentItem()->indexOfChild(const_cast<TreeItem*>(node)));
    }
    return rows;
}

QString listPath()
{
    return ModelStateSaver::listPath();
}

// The status a restart reads back: a download that was running comes back queued.
int statusAfterRestart(int status)
{
    // A throwaway item does the mapping, so this rule lives only in ItemDC; on_statusChange
    // compares two results of it to decide whether a change needs saving.
    ItemDC stored;
    stored.setStoredStatus(status);
    return stored.status();
}

} // namespace

DownloadCollectionModel::DownloadCollectionModel()
    : m_rootItem(new TreeItem(QString(), nullptr)), m_dropInProgress(false), m_saver(this, [this] {
          // Called by the saver whenever it stores: a fresh snapshot of the tree and the torrent
          // session state, so the stored data does not share nodes with the live tree.
          auto copy = std::make_unique<StoredModelState>();
          copy->setRootItem(m_rootItem->copyTree().release());
          copy->setTorrentSessionState(m_torrentSessionState);
          return copy;
      })
{
    // Each total walks the whole list: the changes handled in one pass of the event loop share
    // one walk.
    m_totalsTimer.setSingleShot(true);
    m_totalsTimer.setInterval(0);
    connect(&m_totalsTimer, &QTimer::timeout, this, [this] {
        updateOverallProgress();
        updateActiveDownloadsNumber();
    });
    connect(&m_saver, &ModelStateSaver::listStored, this, &DownloadCollectionModel::listStored);
    connect(&m_saver, &ModelStateSaver::lowOnSpace, this, [this](const QString& rootPath) {
        showErrorMessage(kDiskSpaceText.translate().arg(rootPath));
    });
    connect(&m_saver, &ModelStateSaver::cannotSave, this, [this](const QString& path) {
        showErrorMessage(kSaveFailedText.translate().arg(path));
    });
    // The root is indexed before loading so that lookups work even when no list is read;
    // setRootItem indexes a loaded tree again.
    rebuildIndex();
    loadFromFile();
    // A loaded root may carry a stored status; the root is no download, and
    // updateActiveDownloadsNumber walks from it.
    if (m_rootItem->status() != ItemDC::eUNKNOWN) {
        m_rootItem->setStatus(ItemDC::eUNKNOWN);
    }
    registerItemMetaTypes();

    TorrentsListener* listener = TorrentsListener::instance();
    connect(listener, &TorrentsListener::statusChange, this,
            &DownloadCollectionModel::on_statusChange);
    connect(listener, &TorrentsListener::sizeChange, this, &DownloadCollectionModel::on_sizeChange);
    connect(listener, &TorrentsListener::sizeCurrDownlChange, this,
            &DownloadCollectionModel::on_sizeCurrDownlChange);
    connect(listener, &TorrentsListener::speedChange, this,
            &DownloadCollectionModel::on_speedChange);
    connect(listener, &TorrentsListener::itemMetadataReceived, this,
            &DownloadCollectionModel::on_magnetLinkInfoReceived);
    connect(listener, &TorrentsListener::torrentMoved, this,
            &DownloadCollectionModel::on_torrentMoved);
    // The task model is published as the global instance for this model's lifetime; the destructor
    // withdraws it only if no other model has replaced it.
    download::DownloadTaskModel::setInstance(&m_taskModel);
}

DownloadCollectionModel::~DownloadCollectionModel()
{
    if (download::DownloadTaskModel::instance() == &m_taskModel) {
        download::DownloadTaskModel::setInstance(nullptr);
    }
    delete m_rootItem;
}

// ---- the id index ----

void DownloadCollectionModel::indexSubtree(TreeItem* item)
{
    // Duplicate ids are kept as separate entries: during a drop or moveRow a copy and its original
    // share an id until the original's row is removed.
    m_itemsById.insert(item->id(), item);
    for (int i = 0; i < item->childCount(); ++i) {
        indexSubtree(item->child(i));
    }
}

void DownloadCollectionModel::unindexSubtree(TreeItem* item)
{
    // Removes only this node's entry, so another node with the same id stays findable.
    m_itemsById.remove(item->id(), item);
    for (int i = 0; i < item->childCount(); ++i) {
        unindexSubtree(item->child(i));
    }
}

void DownloadCollectionModel::changeId(TreeItem* item, int newId)
{
    // The entry must go under the old id before setId, or it would be left behind pointing at a
    // node that no longer has that id.
    m_itemsById.remove(item->id(), item);
    item->setId(newId);
    m_itemsById.insert(newId, item);
}

void DownloadCollectionModel::rebuildIndex()
{
    m_itemsById.clear();
    // Reserves only for the root and its top-level rows; nested nodes grow the map as needed.
    m_itemsById.reserve(m_rootItem->childCount() + 1);
    indexSubtree(m_rootItem);
}

TreeItem* DownloadCollectionModel::findItemById(int id) const
{
    // Entries with one key sit next to each other, so the loop below only steps over those after
    // the first.
    auto it = m_itemsById.constFind(id);
    if (it == m_itemsById.constEnd()) {
        return nullptr;
    }
    TreeItem* found = it.value();
    ++it;
    if (it == m_itemsById.constEnd() || it.key() != id) {
        return found;
    }
    // Two nodes share the id (a drop in progress): the first in tree order wins.
    QVector<int> foundPosition = treePosition(found);
    for (; it != m_itemsById.constEnd() && it.key() == id; ++it) {
        const QVector<int> position = treePosition(it.value());
        if (position < foundPosition) {
            found = it.value();
            foundPosition = position;
        }
    }
    return found;
}

// ---- item model ----

QObject* DownloadCollectionModel::rootItem() const
{
    return m_rootItem;
}

void DownloadCollectionModel::setRootItem(QObject* root)
{
    // Ownership of root passes to the model on every path: a QObject that is not a TreeItem is
    // deleted, a null or the current root changes nothing.
    auto* item = qobject_cast<TreeItem*>(root);
    if (!item || item == m_rootItem) {
        if (root && !item) {
            delete root;
        }
        return;
    }
    // A full reset: every index and persistent index into the old tree is void once it has been
    // deleted.
    beginResetModel();
    delete m_rootItem;
    m_rootItem = item;
    rebuildIndex();
    endResetModel();
}

TreeItem* DownloadCollectionModel::itemFromIndex(const QModelIndex& index) const
{
    // An invalid index or one without a pointer means the root, which is what index, rowCount and
    // the insert and remove calls expect for top-level parents.
    if (index.isValid()) {
        if (auto* item = static_cast<TreeItem*>(index.internalPointer())) {
            return item;
        }
    }
    return m_rootItem;
}

QModelIndex DownloadCollectionModel::indexForItem(TreeItem* item, int column) const
{
    // The root has no row of its own in the model, so it maps to the invalid index.
    if (!item || item == m_rootItem) {
        return QModelIndex();
    }
    TreeItem* parent = item->parentItem() ? item->parentItem() : m_rootItem;
    const int row = parent->indexOfChild(item);
    // An item that is not among its parent's children (already taken out) gets no index.
    if (row < 0) {
        return QModelIndex();
    }
    return createIndex(row, column, item);
}

QModelIndex DownloadCollectionModel::index(int row, int column, const QModelIndex& parent) const
{
    TreeItem* parentItem = itemFromIndex(parent);
    // Out-of-range rows or columns give an invalid index instead of reading past the child list.
    if (row < 0 || column < 0 || column >= ColumnCount || row >= parentItem->childCount()) {
        return QModelIndex();
    }
    TreeItem* child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DownloadCollectionModel::parent(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    TreeItem* parentItem = itemFromIndex(index)->parentItem();
    // Top-level rows report the invalid index as parent, matching itemFromIndex's mapping of it to
    // the root.
    if (!parentItem || parentItem == m_rootItem) {
        return QModelIndex();
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int DownloadCollectionModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 carries children, as Qt's tree views expect.
    if (parent.column() > 0) {
        return 0;
    }
    return itemFromIndex(parent)->childCount();
}

int DownloadCollectionModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

Qt::ItemFlags DownloadCollectionModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // Only the empty area and the gaps between rows accept drops: items lack
        // ItemIsDropEnabled, so nothing can be dropped onto a row to become its child.
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

Qt::DropActions DownloadCollectionModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QVariant DownloadCollectionModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount) {
        return QVariant();
    }
    // The ID header is the same in every language.
    if (section == IdColumn) {
        return QString::fromLatin1(kColumnNames[IdColumn]);
    }
    return QCoreApplication::translate("MainWindow", kColumnNames[section]);
}

QString DownloadCollectionModel::statusText(int status)
{
    const auto& table = statusTable();
    const auto it = table.constFind(status);
    return it == table.constEnd() ? QString() : it->translate();
}

bool DownloadCollectionModel::hasStatusColor(int status)
{
    // Any status outside the color array gets the view's default text color.
    return status >= 0 && status < kStatusColorCount;
}

const QMap<int, ErrorMsgEntry>& DownloadCollectionModel::downloadErrorTable()
{
    // Each entry pairs a message with the seconds to wait before a retry; 0 means the table gives
    // no wait.
    static const QMap<int, ErrorMsgEntry> table = {
        {0, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Unknown error")}, 0}},
        {1, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Can't open file for writing")}, 0}},
        {2, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Downloader network error")}, 10}},
        {3, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "HTTP status > 400")}, 0}},
        {4, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Invalid content")}, 10}},
        {5, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Endless redirect loop")}, 0}},
        {6, {{"ErrorMsg", QT_TRANSLATE_NOOP("ErrorMsg", "Unknown file error")}, 0}},
    };
    return table;
}

QString DownloadCollectionModel::errorText(int code)
{
    const auto& table = downloadErrorTable();
    const auto it = table.constFind(code);
    if (it == table.constEnd()) {
        // An unknown code still yields a readable message in the tooltip.
        return QCoreApplication::translate("ErrorMsg", "no description");
    }
    return it->text.translate();
}

int DownloadCollectionModel::errorRetryWait(int code)
{
    const auto& table = downloadErrorTable();
    const auto it = table.constFind(code);
    // Codes missing from the table give 0 seconds.
    return it == table.constEnd() ? 0 : it->retryWaitSeconds;
}

QVariant DownloadCollectionModel::data(const QModelIndex& index, int role) const
{
    // An index with no node behind it has nothing to show in any role.
    if (!index.isValid() || !index.internalPointer()) {
        return QVariant();
    }
    const TreeItem* item = itemFromIndex(index);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case IdColumn:
            return item->id();
        case NameColumn:
            return item->displayName();
        case StatusColumn:
            // A failure's own description takes the place of the plain "Failed" text.
            if (item->status() == ItemDC::eERROR && !item->errorDescription().isEmpty()) {
                return tr("Error: ") + item->errorDescription();
            }
            return statusText(item->status());
        case SpeedDownColumn:
            return speedText(item->downloadSpeed());
        case SpeedUpColumn:
            return speedText(item->uploadSpeed());
        case ProgressColumn:
            // Size 0 or less means the total is not known yet; progress shows as 0.
            if (item->size() < 1) {
                return 0.0;
            }
            // A stale total (files deselected since) never shows more than complete.
            return std::min(
                100.0, std::max(0.0, double(item->sizeCurrDownl()) * 100.0 / double(item->size())));
        case SizeColumn:
            // No known total: the cell says "Unknown" instead of a meaningless "x / 0".
            if (item->size() < 1) {
                return QCoreApplication::translate("MainWindow", "Unknown");
            }
            return QStringLiteral("%1 / %2").arg(
                utilities::formatSize(std::uint64_t(std::max<qint64>(0, item->sizeCurrDownl()))),
                utilities::formatSize(std::uint64_t(item->size())));
        case SourceColumn:
            return item->source();
        default:
            return QVariant();
        }
    case Qt::TextAlignmentRole:
        return kTextAlignment;
    case Qt::ForegroundRole:
        if (column == StatusColumn && hasStatusColor(item->status())) {
            return QBrush(kStatusColors[item->status()]);
        }
        return QVariant();
    case Qt::ToolTipRole:
        // Only failed items in the status column get a tooltip.
        if (column != StatusColumn || item->status() != ItemDC::eERROR) {
            return QVariant();
        }
        // A torrent has no entry in the error table: only its description is shown, or an empty
        // tip.
        if (isTorrent(*item)) {
            return item->errorDescription().isEmpty() ? QString()
                                                      : tr("Error: ") + item->errorDescription();
        }
        if (item->errorDescription().isEmpty()) {
            return errorText(item->errorCode());
        }
        // Plain downloads show the table's text for the code, then the detail on its own line.
        return errorText(item->errorCode()) + QLatin1Char('\n') + item->errorDescription();
    default:
        return QVariant();
    }
}

bool DownloadCollectionModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only DisplayRole writes, which is the role the default drop uses for the ID column.
    if (role != Qt::DisplayRole) {
        return false;
    }
    TreeItem* target = itemFromIndex(index);
    if (index.column() == IdColumn) {
        const int id = value.toInt();
        // During a drop the target is a fresh placeholder row: the dragged node with that id is
        // copied into it whole, and the view removes the original row afterwards.
        if (m_dropInProgress) {
            TreeItem* source = findItemById(id);
            if (source && source != target) {
                // Reindexed around the assignment, because the copy changes the target's id.
                m_itemsById.remove(target->id(), target);
                *target = *source;
                m_itemsById.insert(target->id(), target);
            }
        }
        // Outside a drop, writing the ID column only renames the node.
        changeId(target, id);
    }
    // Every write also makes the node's priority its current row, so a dropped copy takes its new
    // place in the order.
    target->setPriority(index.row());
    emit dataChanged(index, index);
    return true;
}

QMimeData* DownloadCollectionModel::mimeData(const QModelIndexList& indexes) const
{
    QModelIndexList sorted = indexes;
    // Sorted and reduced to one index per row, in the ID column: each dragged row travels as its
    // id alone. Example: cells (3, Name), (3, Size), (1, Status) become the ID cells of rows 1 and
    // 3.
    std::sort(sorted.begin(), sorted.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QModelIndexList rows;
    int lastRow = -1;
    for (const QModelIndex& index : qAsConst(sorted)) {
        if (rows.isEmpty() || index.row() != lastRow) {
            rows << index.sibling(index.row(), IdColumn);
            lastRow = index.row();
        }
    }
    return QAbstractItemModel::mimeData(rows);
}

bool DownloadCollectionModel::dropsOnlyHeldItems(const QMimeData* data, Qt::DropAction action) const
{
    // A drop only reorders the list: a copy would leave two rows with one id, and an id no node
    // has would leave a placeholder row behind.
    const QString format = QStringLiteral("application/x-qabstractitemmodeldatalist");
    // Only moves in Qt's own item-list format are accepted.
    if (action != Qt::MoveAction || !data || !data->hasFormat(format)) {
        return false;
    }
    QByteArray encoded = data->data(format);
    // The stream holds, for each dragged cell, its row, its column and a map from role to value,
    // as QAbstractItemModel::mimeData writes it.
    QDataStream stream(&encoded, QIODevice::ReadOnly);
    QSet<int> ids;
    while (!stream.atEnd()) {
        int row = 0;
        int column = 0;
        QMap<int, QVariant> values;
        stream >> row >> column >> values;
        bool isNumber = false;
        const int id = values.value(Qt::DisplayRole).toInt(&isNumber);
        // A read error, a value that is not a number, an id seen twice, the root's id or an id no
        // node has rejects the whole drop.
        if (stream.status() != QDataStream::Ok || !isNumber || ids.contains(id) ||
            id == m_rootItem->id() || !findItemById(id)) {
            return false;
        }
        ids.insert(id);
    }
    // An empty payload is refused too.
    return !ids.isEmpty();
}

bool DownloadCollectionModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                              int column, const QModelIndex& parent) const
{
    return dropsOnlyHeldItems(data, action) &&
           QAbstractItemModel::canDropMimeData(data, action, row, column, parent);
}

bool DownloadCollectionModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                           int, const QModelIndex& parent)
{
    if (!dropsOnlyHeldItems(data, action)) {
        return false;
    }
    // Set only around the base class's drop, which inserts placeholder rows and writes each id
    // through setData; that is where setData copies the dragged node.
    m_dropInProgress = true;
    // The column is forced to the ID column, so every dropped value lands where setData treats it
    // as an id.
    const bool result = QAbstractItemModel::dropMimeData(data, action, row, IdColumn, parent);
    m_dropInProgress = false;
    int next = -1;
    // The order numbers are redone across the whole tree after the copies took their rows.
    m_rootItem->renumberPriorities(next);
    emit signalModelUpdated();
    updateOverallProgress();
    updateActiveDownloadsNumber();
    emit onItemsReordered();
    saveToFileQueued();
    return result;
}

bool DownloadCollectionModel::insertRows(int row, int count, const QModelIndex& parent)
{
    TreeItem* parentItem = itemFromIndex(parent);
    if (row < 0 || count < 1 || row > parentItem->childCount()) {
        return false;
    }
    beginInsertRows(parent, row, row + count - 1);
    // The new children are indexed right away, so a placeholder row is findable before setData
    // fills it.
    parentItem->insertChildren(row, count);
    for (int i = row; i < row + count; ++i) {
        indexSubtree(parentItem->child(i));
    }
    endInsertRows();
    return true;
}

bool DownloadCollectionModel::removeRows(int row, int count, const QModelIndex& parent)
{
    TreeItem* parentItem = itemFromIndex(parent);
    // The whole range must exist: a partial removal is refused.
    if (row < 0 || count < 1 || row + count > parentItem->childCount()) {
        return false;
    }
    beginRemoveRows(parent, row, row + count - 1);
    // Unindexed before removeChildren, so the map never holds a pointer to a removed node.
    for (int i = row; i < row + count; ++i) {
        unindexSubtree(parentItem->child(i));
    }
    parentItem->removeChildren(row, count);
    endRemoveRows();
    // A view's internal move removes the dragged rows after their copies were dropped.
    int next = -1;
    m_rootItem->renumberPriorities(next);
    return true;
}

// ---- operations ----

void DownloadCollectionModel::announceColumns(TreeItem* item, int first, int last)
{
    // Nothing is emitted for a node that is no longer in the tree.
    const QModelIndex from = indexForItem(item, first);
    if (from.isValid()) {
        emit dataChanged(from, from.sibling(from.row(), last));
    }
}

QList<RefusedLink> DownloadCollectionModel::addItemsToModel(const QStringList& links,
                                                            DownloadType::Type type,
                                                            bool interactive)
{
    QList<RefusedLink> refused;
    // The links listed, gathered once: a search of the list for each link would make adding many
    // links quadratic. A torrent's add may run a dialog in which the list changes: gathered again.
    QSet<QString> listed;
    bool listedKnown = false;
    for (const QString& entered : links) {
        // With no type given, each link is classified on its own, so one call can mix torrents and
        // plain links.
        const DownloadType::Type kind =
            type == DownloadType::Unknown ? classifyLink(entered) : type;
        const bool torrent = DownloadType::isTorrentDownload(kind);
        // A password in a link stays in memory for this run (a magnet's trackers have theirs in
        // the session); the list never holds it. A torrent file's path is no link.
        const QString link =
            kind == DownloadType::TorrentFile ? entered : download::LinkCredentials::strip(entered);
        if (!torrent) {
            if (!listedKnown) {
                listed.clear();
                m_rootItem->collectUrls(listed);
                listedKnown = true;
            }
            // A link already listed, or listed earlier in this same call, is skipped; a single
            // link instead brings its existing row forward.
            if (listed.contains(link)) {
                if (links.size() == 1) {
                    emit existingItemAdded(indexForItem(findItemByUrl(link), IdColumn));
                }
                continue;
            }
            // Added to the set now, so a repeat later in this batch is caught without a new walk.
            listed.insert(link);
        }

        // The node takes its id now, so the torrent's user data names it even when another add
        // runs inside this one (a dialog's event loop).
        auto item = std::make_unique<TreeItem>(link, m_rootItem);
        item->setDownloadType(kind);
        if (torrent) {
            QString refusal;
            // The node's id goes in as the torrent's user data; interactive lets the manager ask
            // the user before adding.
            const lt::torrent_handle handle = TorrentManager::instance()->addTorrent(
                entered, item->id(), interactive, QString(), nullptr, &refusal);
            // The add may have run a dialog in which the list changed, so the next plain link
            // gathers the set again.
            listedKnown = false;
            // On failure the node is never inserted and is destroyed with its unique_ptr; a
            // refusal is reported only when it comes with a reason.
            if (!handle.is_valid()) {
                if (!refusal.isEmpty()) {
                    refused.append({link, refusal});
                }
                if (links.size() == 1) {
                    if (TreeItem* existing = findItemByUrl(link)) {
                        emit existingItemAdded(indexForItem(existing, IdColumn));
                    }
                }
                continue;
            }
            item->setSource(QStringLiteral("Torrent"));
            try {
                const lt::sha1_hash hash = torrentInfoHash(handle.info_hashes());
                // Stored as the SHA-1 hash's raw bytes in Base64; readdStoredTorrent decodes it
                // and expects 20 bytes.
                item->setHash(
                    QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toBase64()));
                const lt::torrent_status status = handle.status(
                    lt::torrent_handle::query_save_path | lt::torrent_handle::query_name);
                item->setTorrentSavePath(QString::fromStdString(status.save_path));
                // With metadata present the node is a torrent file from the start, with the size
                // of the wanted files.
                if (status.has_metadata) {
                    item->setSize(status.total_wanted);
                    item->setDownloadType(DownloadType::TorrentFile);
                    if (const auto info = handle.torrent_file()) {
                        // As the files on disk, which are renamed without them.
                        item->setDownloadedFileName(
                            utilities::withoutBidiControls(QString::fromStdString(info->name())));
                    }
                }
            } catch (const std::exception& e) {
                // A failing libtorrent query is only logged: the node is still added with whatever
                // was filled in before it.
                qDebug() << "void DownloadCollectionModel::addItemsToModel(const QStringList&, "
                            "DownloadType::Type)"
                         << " caught exception: " << e.what();
            }
        }
        const int row = m_rootItem->childCount();
        // Appended as the last top-level row and indexed before endInsertRows, so views and
        // lookups see it at once.
        beginInsertRows(QModelIndex(), row, row);
        TreeItem* added = item.release();
        m_rootItem->appendChild(added);
        indexSubtree(added);
        endInsertRows();
        emit signalUrlAdded(QUrl(link), kind);
        if (torrent) {
            // For a torrent, link is the path of the .torrent file; the plain download that
            // fetched it is no longer needed.
            removeDownloadedTorrentFile(link);
        }
        saveToFileQueued();
    }
    // Sent once for the whole batch, after every link has been handled.
    emit signalModelUpdated();
    return refused;
}

void DownloadCollectionModel::removeDownloadedTorrentFile(const QString& path)
{
    // Bottom to top, so a removal does not shift the rows still to be checked; only top-level rows
    // are looked at.
    for (int i = m_rootItem->childCount() - 1; i >= 0; --i) {
        const TreeItem* item = m_rootItem->child(i);
        if (!isTorrent(*item) && item->status() == ItemDC::eFINISHED &&
            item->downloadedFileName() == path) {
            removeItemById(item->id(), 0);
        }
    }
}

bool DownloadCollectionModel::removeItemById(int id, int deleteWithFiles)
{
    // True only when exactly one node was removed; an unknown id gives false.
    return removeItemsById({{id, deleteWithFiles}}) == 1;
}

int DownloadCollectionModel::removeItemsById(const QList<QPair<int, int>>& idsWithFlags)
{
    struct Removal
    {
        TreeItem* item;
        int row;
        int deleteWithFiles;
    };
    // By parent, then by row from the bottom, so that the rows of a run are removed at once and
    // the rows above keep their numbers.
    std::vector<Removal> removals;
    for (const auto& entry : idsWithFlags) {
        TreeItem* item = findItemById(entry.first);
        // Unknown ids are skipped, and the root has no parent, so it is never removed.
        if (!item || !item->parentItem()) {
            continue;
        }
        const int row = item->parentItem()->indexOfChild(item);
        if (row >= 0) {
            removals.push_back({item, row, entry.second});
        }
    }
    std::sort(removals.begin(), removals.end(), [](const Removal& a, const Removal& b) {
        // Parents are compared as pointers only to group the rows of one parent together; their
        // order among themselves does not matter.
        return a.item->parentItem() != b.item->parentItem()
                   ? std::less<TreeItem*>()(a.item->parentItem(), b.item->parentItem())
                   : a.row > b.row;
    });
    // The same id given twice gives equal neighbors after the sort; one of them is dropped.
    removals.erase(std::unique(removals.begin(), removals.end(),
                               [](const Removal& a, const Removal& b) { return a.item == b.item; }),
                   removals.end());
    if (removals.empty()) {
        return 0;
    }

    struct Removed
    {
        int id;
        DownloadType::Type type;
        int deleteWithFiles;
    };
    std::vector<Removed> removed;
    removed.reserve(removals.size());
    // Runs of adjacent rows are removed in one call each. Example: rows 7, 6, 5, 2 of one parent
    // become removals of 5..7 and then of 2, and row 2 keeps its number while the rows below it
    // go.
    for (size_t i = 0; i < removals.size();) {
        TreeItem* parentItem = removals[i].item->parentItem();
        size_t end = i + 1;
        while (end < removals.size() && removals[end].item->parentItem() == parentItem &&
               removals[end].row == removals[end - 1].row - 1) {
            ++end;
        }
        const int first = removals[end - 1].row;
        const int last = removals[i].row;
        for (size_t k = i; k < end; ++k) {
            // Id, type and flag are read now, before removeChildren, because the signals are sent
            // after all nodes are gone.
            removed.push_back({removals[k].item->id(), removals[k].item->downloadType(),
                               removals[k].deleteWithFiles});
        }
        beginRemoveRows(indexForItem(parentItem, 0), first, last);
        for (int row = first; row <= last; ++row) {
            unindexSubtree(parentItem->child(row));
        }
        parentItem->removeChildren(first, last - first + 1);
        endRemoveRows();
        i = end;
    }
    for (const Removed& entry : removed) {
        // Sent only once every removal is done, so receivers see the list without any of the
        // removed items.
        emit signalDeleteURLFromModel(entry.id, entry.type, entry.deleteWithFiles);
    }
    renumberAndNotify();
    saveToFileQueued();
    return int(removed.size());
}

ItemDC DownloadCollectionModel::itemById(int id) const
{
    if (const TreeItem* item = findItemById(id)) {
        // A copy of the item's data; an unknown id gives a default ItemDC.
        return *item;
    }
    return ItemDC();
}

TreeItem* DownloadCollectionModel::findItemByUrl(const QString& url) const
{
    return m_rootItem->findChildByUrl(url);
}

int DownloadCollectionModel::statusAt(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return ItemDC::eUNKNOWN;
    }
    return itemFromIndex(index)->status();
}

void DownloadCollectionModel::on_speedChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    // Each speed repaints its own column.
    item->setDownloadSpeed(a_item.downloadSpeed());
    announceColumns(item, SpeedDownColumn, SpeedDownColumn);
    item->setUploadSpeed(a_item.uploadSpeed());
    announceColumns(item, SpeedUpColumn, SpeedUpColumn);
}

void DownloadCollectionModel::on_sizeChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    item->setSize(a_item.size());
    announceColumns(item, SizeColumn, SizeColumn);
}

void DownloadCollectionModel::on_sizeCurrDownlChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    // A reported total is the current one: after a change of file priorities the stored size
    // is stale.
    if (a_item.size() > 0) {
        item->setSize(a_item.size());
    }
    const qint64 total = item->size();
    item->setSizeCurrDownl(a_item.sizeCurrDownl());
    if (total > 0) {
        // More bytes than the total (a stale total) raises the total to the count; progress is not
        // repainted and totals are not scheduled for that report.
        if (item->sizeCurrDownl() <= total) {
            announceColumns(item, ProgressColumn, ProgressColumn);
            scheduleTotals();
        } else {
            item->setSize(item->sizeCurrDownl());
        }
    }
    // The size column is repainted for every report, known total or not.
    announceColumns(item, SizeColumn, SizeColumn);
}

void DownloadCollectionModel::on_downloadedFileNameChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    // File names differ in letter case here: "File.bin" and "file.bin" are two files.
    if (!item || item->downloadedFileName() == a_item.downloadedFileName()) {
        return;
    }
    item->setDownloadedFileName(a_item.downloadedFileName());
    // Saved only when the name really changed.
    saveToFileQueued();
}

void DownloadCollectionModel::on_waitingTimeChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    item->setWaitingTime(a_item.waitingTime());
    announceColumns(item, StatusColumn, StatusColumn);
}

void DownloadCollectionModel::on_actualURLChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    // An empty URL changes nothing, so a report without one keeps the known source.
    if (!item || a_item.actualURL().isEmpty()) {
        return;
    }
    item->setActualURL(a_item.actualURL());
    item->setSource(utilities::hostWithoutWww(QUrl(a_item.actualURL(), QUrl::TolerantMode)));
    announceColumns(item, SourceColumn, SourceColumn);
}

void DownloadCollectionModel::on_torrentMoved(ItemDC a_item)
{
    if (TreeItem* item = findItemById(a_item.id())) {
        item->setTorrentSavePath(a_item.torrentSavePath());
        // Only the path is stored; the rows show nothing of it, so no column is repainted.
        saveToFileQueued();
    }
}

void DownloadCollectionModel::on_magnetLinkInfoReceived(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    item->setSize(a_item.size());
    item->setDownloadedFileName(a_item.downloadedFileName());
    item->setSource(a_item.source());
    // Metadata received: from now on the item is stored and re-added as a torrent file, not as a
    // magnet link.
    item->setDownloadType(DownloadType::TorrentFile);
    announceColumns(item, IdColumn, SourceColumn);
    saveToFileQueued();
}

void DownloadCollectionModel::on_ItemDCchange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    // A downloaded torrent file is not removed here: its plain item leaves the list when the
    // torrent has been added in its place (addItemsToModel), so a torrent that cannot be added
    // or a failed download keeps its item.
    item->setDownloadSpeed(a_item.downloadSpeed());
    item->setSize(a_item.size());
    item->setDownloadedFileName(a_item.downloadedFileName());
    item->setSizeCurrDownl(a_item.sizeCurrDownl());
    item->setWaitingTime(a_item.waitingTime());
    item->setErrorCode(a_item.errorCode());
    item->setErrorDescription(a_item.errorDescription());
    item->setFruitlessAttempts(a_item.fruitlessAttempts());
    // The URL and status go through their own handlers, so their rules (empty URLs ignored,
    // filtered status changes) hold here as well.
    on_actualURLChange(a_item);
    on_statusChange(a_item);
    announceColumns(item, NameColumn, SourceColumn);
    saveToFileQueued();
}

void DownloadCollectionModel::on_statusChange(ItemDC a_item)
{
    TreeItem* item = findItemById(a_item.id());
    if (!item) {
        return;
    }
    const int oldStatus = item->status();
    const int newStatus = a_item.status();
    // STARTING to STALLED is not shown: a download that has just started has had no time to
    // receive anything.
    if (newStatus == oldStatus ||
        (oldStatus == ItemDC::eSTARTING && newStatus == ItemDC::eSTALLED)) {
        return;
    }
    if (isTorrent(*item)) {
        // A torrent in error changes only when it starts again (a full disk that was freed).
        if (oldStatus == ItemDC::eERROR) {
            if (newStatus != ItemDC::eSTARTING) {
                return;
            }
            // Starting again clears the old error text.
            item->setErrorDescription(QString());
        }
        // A queued torrent stays paused in the session until the scheduler starts it: what it
        // reports meanwhile (a check that found it complete, say) does not take it off the queue.
        if (oldStatus == ItemDC::eQUEUED &&
            (newStatus == ItemDC::eDOWNLOADING || newStatus == ItemDC::ePAUSED ||
             newStatus == ItemDC::eSTALLED || newStatus == ItemDC::eFINISHED)) {
            return;
        }
        // A new error keeps the old text when it brings none.
        if (newStatus == ItemDC::eERROR && !a_item.errorDescription().isEmpty()) {
            item->setErrorDescription(a_item.errorDescription());
        }
    }
    item->setStatus(newStatus);
    // Saved only when the change shows in the stored list: two statuses that read back alike after
    // a restart cause no save.
    if (statusAfterRestart(newStatus) != statusAfterRestart(oldStatus)) {
        saveToFileQueued();
    }
    if (newStatus == ItemDC::eDOWNLOADING) {
        emit onDownloadStarted();
    }
    emit statusChanged();
    announceColumns(item, NameColumn, StatusColumn);
    // A stalled download may get its last bytes before it shows as downloading again.
    if ((oldStatus == ItemDC::eDOWNLOADING || oldStatus == ItemDC::eSTALLED) &&
        item->isFinalState()) {
        // The node is copied for the signal, so receivers get the state at this moment.
        emit downloadingFinished(ItemDC(*item));
    }
    // Totals follow every status change, coalesced with other changes in this pass of the event
    // loop.
    scheduleTotals();
}

void DownloadCollectionModel::setItemStatus(TreeItem* item, int status)
{
    if (!item) {
        return;
    }
    // The change carries only id and status, so on_speedChange below writes the speeds of a fresh
    // ItemDC into the node.
    ItemDC change;
    change.setId(item->id());
    change.setStatus(status);
    if (isTorrent(*item) && TorrentManager::isSessionCreated()) {
        try {
            TorrentManager* manager = TorrentManager::instance();
            // Not waited for: a stored torrent still on its way into the session seeds again
            // when it seeded before.
            const bool pending = manager->isAddPending(item->id());
            if (pending && item->status() == ItemDC::eSEEDING) {
                change.setStatus(ItemDC::eFINISHED);
            }
            const lt::torrent_handle handle =
                pending ? lt::torrent_handle() : manager->handleFor(item->id());
            // An empty flag set asks the session only for the basic status, enough to read
            // is_seeding.
            if (handle.is_valid() && handle.status(lt::status_flags_t{}).is_seeding) {
                // A seeding torrent that is paused or requeued shows as complete rather than as
                // the requested status.
                change.setStatus(ItemDC::eFINISHED);
            }
        } catch (const std::exception& e) {
            qDebug() << "DownloadCollectionModel::setItemStatus caught exception:" << e.what();
        }
    }
    // The status goes through on_statusChange, so its filters apply, and the pause signal is sent
    // for every call, requeue included.
    on_statusChange(change);
    on_speedChange(change);
    emit signalPauseDownloadItemWithID(item->id(), item->downloadType());
}

void DownloadCollectionModel::pauseItem(TreeItem* item)
{
    setItemStatus(item, ItemDC::ePAUSED);
}

void DownloadCollectionModel::requeueItem(TreeItem* item)
{
    setItemStatus(item, ItemDC::eQUEUED);
}

void DownloadCollectionModel::pauseAt(const QModelIndex& index)
{
    if (index.isValid()) {
        pauseItem(itemFromIndex(index));
    }
}

void DownloadCollectionModel::continueItem(TreeItem* item)
{
    if (!item) {
        return;
    }
    const int id = item->id();
    const DownloadType::Type type = item->downloadType();
    // A finished torrent is resumed straight away in the session instead of waiting in the queue;
    // no continue signal is sent for it.
    if (isTorrent(*item) && item->status() == ItemDC::eFINISHED) {
        item->setStatus(ItemDC::eSTARTING);
        announceColumns(item, StatusColumn, StatusColumn);
        saveToFileQueued();
        TorrentManager::instance()->resumeTorrent(id);
        return;
    }
    if (isTorrent(*item) && item->status() == ItemDC::eERROR) {
        // A failed torrent is first added to the session again; if that fails, nothing changes.
        if (!TorrentManager::instance()->readdTorrent(id)) {
            return;
        }
        // Set directly because on_statusChange keeps a torrent in error until it reports STARTING,
        // and would drop this change.
        item->setStatus(ItemDC::eQUEUED);
        announceColumns(item, NameColumn, StatusColumn);
        saveToFileQueued();
        emit signalContinueDownloadItemWithID(id, type);
        return;
    }
    ItemDC change;
    change.setId(id);
    change.setStatus(ItemDC::eQUEUED);
    // Every other item is queued through the usual filters and handed to the scheduler.
    on_statusChange(change);
    emit signalContinueDownloadItemWithID(id, type);
}

void DownloadCollectionModel::continueAt(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    TreeItem* item = itemFromIndex(index);
    // The row shown becomes the node's priority before it is continued.
    item->setPriority(index.row());
    continueItem(item);
}

QModelIndexList DownloadCollectionModel::moveItems(QModelIndexList indexes, int step)
{
    if (step == 0 || indexes.isEmpty()) {
        return indexes;
    }
    // Every index is taken to share the first index's parent; indexes under any other parent,
    // invalid ones and repeats are left out.
    const QModelIndex parent = indexes.first().parent();
    TreeItem* parentItem = itemFromIndex(parent);
    const int count = parentItem->childCount();
    std::vector<bool> selected(size_t(count), false);
    QList<int> rows;
    for (const QModelIndex& index : qAsConst(indexes)) {
        const int row = index.row();
        // The size of step is not used: rows move one place, up when it is negative and down when
        // it is positive.
        if (index.isValid() && index.parent() == parent && row < count && !selected[size_t(row)]) {
            selected[size_t(row)] = true;
            rows << row;
        }
    }
    // Up, each run of adjacent moved rows trades places with the row above it, which goes below
    // the run; a run at the top stays. Down, the same the other way. All in one layout change:
    // row by row, a selection of thousands of scattered rows took seconds.
    QVector<int> oldRowAt(count); // the new order, as old rows
    // Starts as the identity; each run is then rotated with its neighbor.
    std::iota(oldRowAt.begin(), oldRowAt.end(), 0);
    const auto isSelected = [&](int row) {
        return row >= 0 && row < count && selected[size_t(row)];
    };
    for (int row = 0; row < count;) {
        if (!isSelected(row)) {
            ++row;
            continue;
        }
        int last = row;
        while (isSelected(last + 1)) {
            ++last;
        }
        if (step < 0 && row > 0) {
            // Example: 5 rows, rows 1 and 2 up: [0,1,2,3,4] becomes [1,2,0,3,4], so old row 0 goes
            // below the run.
            std::rotate(oldRowAt.begin() + row - 1, oldRowAt.begin() + row,
                        oldRowAt.begin() + last + 1);
        } else if (step > 0 && last < count - 1) {
            // Example: 5 rows, rows 1 and 2 down: [0,1,2,3,4] becomes [0,3,1,2,4].
            std::rotate(oldRowAt.begin() + row, oldRowAt.begin() + last + 1,
                        oldRowAt.begin() + last + 2);
        }
        row = last + 1;
    }
    QVector<int> newRowOf(count);
    // The inverse mapping: old row to new row, used for the persistent indexes and the returned
    // list.
    for (int row = 0; row < count; ++row) {
        newRowOf[oldRowAt[row]] = row;
    }

    const bool changed =
        std::any_of(rows.cbegin(), rows.cend(), [&](int row) { return newRowOf[row] != row; });
    if (changed) {
        emit layoutAboutToBeChanged({}, VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            // Only indexes under the moved rows' parent change row; the rest are passed on
            // unchanged.
            after << (index.parent() == parent ? createIndex(newRowOf[index.row()], index.column(),
                                                             index.internalPointer())
                                               : index);
        }
        // The children are reordered between the two layout signals, before the persistent indexes
        // are moved to match.
        parentItem->reorderChildren(oldRowAt);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, VerticalSortHint);
    }

    // The rows that held or now hold a moved item take their row as order number.
    std::sort(rows.begin(), rows.end());
    if (step > 0) {
        std::reverse(rows.begin(), rows.end());
    }
    QModelIndexList moved;
    for (const int row : qAsConst(rows)) {
        // The item that now sits in an old row of a moved item takes that row as its priority, and
        // each moved item takes its new row.
        parentItem->child(row)->setPriority(row);
        TreeItem* item = parentItem->child(newRowOf[row]);
        item->setPriority(newRowOf[row]);
        moved << createIndex(newRowOf[row], IdColumn, item);
    }
    // Signals and save come even when nothing moved, such as a run already at the top.
    emit signalModelUpdated();
    emit onItemsReordered();
    saveToFileQueued();
    return moved;
}

void DownloadCollectionModel::copyItemToRow(TreeItem* source, int row, TreeItem* parent)
{
    TreeItem* target = parent->child(row);
    // Reindexed around the assignment, because the target takes the source's id.
    m_itemsById.remove(target->id(), target);
    *target = *source;
    m_itemsById.insert(target->id(), target);
    announceColumns(target, IdColumn, SourceColumn);
}

QModelIndex DownloadCollectionModel::moveRow(const QModelIndex& index, int delta)
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    const QModelIndex parent = index.parent();
    TreeItem* parentItem = itemFromIndex(parent);
    const int row = index.row();
    // Clamped to the first and last rows, so a large delta moves to the end instead of failing.
    const int target = std::max(0, std::min(row + delta, parentItem->childCount() - 1));
    if (target == row) {
        return index;
    }
    TreeItem* moving = parentItem->child(row);
    // A new row is inserted on the far side of the target, the node is copied into it and the
    // original row is removed. Example: row 2, delta -1 inserts at 1 and removes the original, now
    // at row 3; row 1, delta +2 in five rows inserts at 4 and removes row 1, leaving the copy at
    // row 3.
    const int insertAt = target < row ? target : target + 1;
    beginInsertRows(parent, insertAt, insertAt);
    parentItem->insertChildren(insertAt, 1);
    indexSubtree(parentItem->child(insertAt));
    endInsertRows();
    copyItemToRow(moving, insertAt, parentItem);
    const int oldRow = target < row ? row + 1 : row;
    beginRemoveRows(parent, oldRow, oldRow);
    // Only the moving node's entry goes; the copy keeps the shared id.
    unindexSubtree(moving);
    parentItem->removeChildren(oldRow, 1);
    endRemoveRows();
    return indexForItem(parentItem->child(target), IdColumn);
}

void DownloadCollectionModel::setFilePriorities(int id, QStringList&& priorities)
{
    if (TreeItem* item = findItemById(id)) {
        // The list is taken over by the node; it is saved for the next start and read back in
        // readdStoredTorrent.
        item->setTorrentFilesPriorities(std::move(priorities));
        saveToFileQueued();
    }
}

void DownloadCollectionModel::scheduleTotals()
{
    // A timer already running means the totals are already due in this pass; one walk covers every
    // change until then.
    if (!m_totalsTimer.isActive()) {
        m_totalsTimer.start();
    }
}

void DownloadCollectionModel::updateOverallProgress()
{
    qint64 total = 0;
    qint64 done = 0;
    // Only top-level downloading rows count; each row's count is held within 0 and its size.
    for (int i = 0; i < m_rootItem->childCount(); ++i) {
        const TreeItem* item = m_rootItem->child(i);
        if (item->status() == ItemDC::eDOWNLOADING) {
            total += std::max<qint64>(0, item->size());
            done += std::min(std::max<qint64>(0, item->sizeCurrDownl()),
                             std::max<qint64>(0, item->size()));
        }
    }
    // Integer percent; with nothing downloading it reports 100. Example: 50 of 100 and 0 of 300
    // give 50 * 100 / 400 = 12.
    const int progress = total == 0 ? 100 : int(done * 100 / total);
    emit overallProgress(progress);
}

void DownloadCollectionModel::updateActiveDownloadsNumber()
{
    int count = 0;
    m_rootItem->countDownloading(count);
    emit activeDownloadsNumberChanged(count);
}

void DownloadCollectionModel::renumberAndNotify()
{
    int next = -1;
    // Used after load and removals, where rows have gone and the order numbers must close up.
    m_rootItem->renumberPriorities(next);
    emit signalModelUpdated();
    updateOverallProgress();
    updateActiveDownloadsNumber();
}

// ---- start-up re-adding ----

void DownloadCollectionModel::init()
{
    std::vector<StoredTorrentRequest> torrents;
    const QString folder = torrentsFolder();
    QString downloads;
    // The default download folder is looked up at most once, by the first torrent that has no save
    // path of its own.
    m_rootItem->initTorrentsRecursive([this, &torrents, &folder, &downloads](TreeItem* item) {
        readdStoredTorrent(item, folder, &downloads, &torrents);
    });
    // With no torrent in the list the manager is not connected to at all.
    if (torrents.empty()) {
        return;
    }
    TorrentManager* manager = TorrentManager::instance();
    connect(manager, &TorrentManager::storedTorrentNotAdded, this,
            &DownloadCollectionModel::onStoredTorrentNotAdded, Qt::UniqueConnection);
    connect(manager, &TorrentManager::storedTorrentAdded, this,
            &DownloadCollectionModel::onStoredTorrentAdded, Qt::UniqueConnection);
    // The session takes them in the background: the list is shown meanwhile.
    manager->addStoredTorrents(std::move(torrents));
}

void DownloadCollectionModel::readdStoredTorrent(TreeItem* item, const QString& torrentsFolder,
                                                 QString* downloadFolder,
                                                 std::vector<StoredTorrentRequest>* torrents)
{
    if (!isTorrent(*item)) {
        return;
    }
    StoredTorrentRequest torrent;
    torrent.id = item->id();
    const QByteArray hash = QByteArray::fromBase64(item->hash().toLatin1());
    // Only a full SHA-1 hash (20 bytes) names a stored copy; anything else leaves the hex empty.
    if (hash.size() == 20) {
        torrent.hex = QString::fromLatin1(hash.toHex());
    }
    // Whether the copy is there is the reader's to see, off the GUI thread.
    torrent.link = item->initialURL();
    if (!torrent.hex.isEmpty()) {
        // With a hash, the stored copy in the torrents folder is tried first, with the original
        // link as fallback.
        torrent.fallbackLink = torrent.link;
        torrent.link = torrentsFolder + torrent.hex + QStringLiteral(".torrent");
    }
    const QStringList stored = item->torrentFilesPriorities();
    // A list holding one empty string is taken as no priorities stored.
    torrent.withPriorities = stored.size() > 1 || (stored.size() == 1 && !stored.first().isEmpty());
    if (torrent.withPriorities) {
        torrent.priorities.reserve(size_t(stored.size()));
        for (const QString& text : stored) {
            bool ok = false;
            const int value = text.toInt(&ok, 10);
            // Only libtorrent's priorities 0..7: a stored "Mixed" (-1) or a damaged value is 0.
            torrent.priorities.push_back(
                lt::download_priority_t(std::uint8_t(ok && value >= 0 && value <= 7 ? value : 0)));
        }
    }
    torrent.savePath = item->torrentSavePath();
    if (torrent.savePath.isEmpty()) {
        if (downloadFolder->isEmpty()) {
            *downloadFolder = utilities::downloadFolder();
        }
        torrent.savePath = *downloadFolder;
    }
    // Requests for torrents that seeded start seeding again in the session.
    torrent.seeding = item->status() == ItemDC::eSEEDING;
    // An item still a magnet link never received its metadata before the list was stored.
    torrent.unansweredMagnet = item->downloadType() == DownloadType::MagnetLink;
    torrents->push_back(std::move(torrent));
}

void DownloadCollectionModel::onStoredTorrentNotAdded(int id)
{
    TreeItem* item = findItemById(id);
    if (!item) {
        return;
    }
    // Not retried by itself: the user continues it, which adds it again.
    ItemDC failed;
    failed.setId(id);
    failed.setStatus(ItemDC::eERROR);
    if (item->status() != ItemDC::eERROR) {
        // Not sent again for an item already in error, so no second downloadingFinished or save
        // comes from it.
        on_statusChange(failed);
    }
    // Writes the change's waiting time, which is never set here, and repaints the status cell.
    on_waitingTimeChange(failed);
}

void DownloadCollectionModel::onStoredTorrentAdded(int id)
{
    TreeItem* item = findItemById(id);
    if (!item) {
        return;
    }
    const int status = item->status();
    // Asking again may change the item's status; the row is repainted and the totals scheduled
    // only when it did.
    AddTorrentFormHelper::askAgainIfUnanswered(*item, TorrentManager::instance()->handleFor(id));
    if (item->status() != status) {
        announceColumns(item, NameColumn, StatusColumn);
        scheduleTotals();
    }
}

// ---- persistence ----

void DownloadCollectionModel::saveToFileQueued()
{
    // Only a request: the saver decides when to write, and asks for a snapshot through the
    // constructor's factory.
    m_saver.requestSave();
}

void DownloadCollectionModel::saveToFile()
{
    // Writes at once, for when a queued save would come too late.
    m_saver.saveNow();
}

void DownloadCollectionModel::showErrorMessage(const QString& text)
{
    // Queued saves keep coming while the message is up: one message is enough.
    if (m_errorMessage) {
        return;
    }
    // Parentless and application-modal; it deletes itself when closed.
    auto* box =
        new QMessageBox(QMessageBox::Critical, kErrorTitle.translate(), text, QMessageBox::Ok);
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    box->setWindowModality(Qt::ApplicationModal);
    m_errorMessage = box;
    box->show();
}

void DownloadCollectionModel::showDamagedListMessage(int recoveredItems,
                                                     const QStringList& keptAside)
{
    // %1 is the number of recovered downloads, %2 the files kept aside, one per line.
    const QString text =
        kDamagedListText.translate().arg(recoveredItems).arg(keptAside.join(QLatin1Char('\n')));
    // Shown from the event loop: the model may be built before it runs, and must not be asked for
    // again while its construction waits for a dialog.
    QTimer::singleShot(0, this, [text] {
        auto* box = new QMessageBox(QMessageBox::Warning, kProductTitle.translate(), text,
                                    QMessageBox::Ok, utilities::findMainWindow());
        connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    });
}

// Lists written by earlier versions may hold a password inside a plain link: it stays in memory
// for this run and the next save writes the link without it.
void DownloadCollectionModel::forgetStoredPasswords(TreeItem* item)
{
    for (int row = 0; row < item->childCount(); ++row) {
        TreeItem* child = item->child(row);
        // Torrent links are left as they are; only plain links lose their password, at every
        // depth.
        if (!DownloadType::isTorrentDownload(child->downloadType())) {
            child->setInitialURL(download::LinkCredentials::strip(child->initialURL()));
            child->setActualURL(download::LinkCredentials::strip(child->actualURL()));
        }
        forgetStoredPasswords(child);
    }
}

bool DownloadCollectionModel::loadFromFile()
{
    ModelStateFile::LoadResult loaded = ModelStateFile::load(listPath());
    if (loaded.root) {
        // Passwords are stripped before the tree becomes the model's, so no snapshot for a save
        // ever holds them.
        forgetStoredPasswords(loaded.root.get());
        // setRootItem takes ownership and rebuilds the id map for the loaded tree.
        setRootItem(loaded.root.release());
        m_torrentSessionState = loaded.torrentSessionState;
        renumberAndNotify();
        // The list as stored: a finished download in it needs its file's record no more.
        m_recordSweep.start(*m_rootItem);
    }
    // A damaged list is reported even when nothing could be recovered from it.
    if (loaded.damaged) {
        showDamagedListMessage(loaded.recoveredItems, loaded.keptAside);
    }
    // Partial recovery returns false, though the recovered downloads are already in the model.
    return loaded.complete;
}
