/*
 * Holds a torrent's files as a tree of ContentTreeItem nodes and exposes it as a Qt item model.
 * Each index carries its item as the internal pointer, and the root item's column values serve as
 * the header texts. setupModelData builds the folders from each file's path. It also records every
 * file index in m_filesIndex, with null for pad files, so that vectors exchanged with libtorrent
 * map onto items by position. The update methods set each file on its own and then refresh all
 * folders in one pass. setData and the select slots change a row's priority through its subtree
 * and then announce a change of all top-level rows.
 */
#include "dialogs/torrentcontentmodel.h"

#include "downloads/itemdc.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>

// The root's values are the header texts that headerData returns; the root itself never gets an
// index.
TorrentContentModel::TorrentContentModel(QObject* parent)
    : QAbstractItemModel(parent),
      m_rootItem(new ContentTreeItem(
          QList<QVariant>{tr("Name"), tr("Size"), tr("Status"), tr("Progress"), tr("Priority")}))
{}

TorrentContentModel::~TorrentContentModel()
{
    delete m_rootItem;
}

ContentTreeItem* TorrentContentModel::itemAt(const QModelIndex& index) const
{
    // index() stores the item as the internal pointer, so every method gets back to its item
    // through this cast.
    return index.isValid() ? static_cast<ContentTreeItem*>(index.internalPointer()) : nullptr;
}

QModelIndex TorrentContentModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 of a parent has children, so an index whose parent is in another column is
    // invalid, as is any negative row or column outside the five.
    if ((parent.isValid() && parent.column() != 0) || column < 0 || column >= ColumnCount ||
        row < 0) {
        return QModelIndex();
    }
    const ContentTreeItem* parentItem = parent.isValid() ? itemAt(parent) : m_rootItem;
    ContentTreeItem* child = parentItem->child(row);
    // When child() yields null for the row, the result is an invalid index.
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TorrentContentModel::parent(const QModelIndex& index) const
{
    const ContentTreeItem* item = itemAt(index);
    if (!item) {
        return QModelIndex();
    }
    ContentTreeItem* parentItem = item->parent();
    // Top-level items have the root as their parent, and views see that parent as the invalid
    // index; a parent index always uses column 0 to match what index() accepts.
    if (!parentItem || parentItem == m_rootItem) {
        return QModelIndex();
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int TorrentContentModel::rowCount(const QModelIndex& parent) const
{
    // Cells in columns other than 0 report no children, which matches the rule in index().
    if (parent.column() > 0) {
        return 0;
    }
    return (parent.isValid() ? itemAt(parent) : m_rootItem)->childCount();
}

int TorrentContentModel::columnCount(const QModelIndex& parent) const
{
    return (parent.isValid() ? itemAt(parent) : m_rootItem)->columnCount();
}

QString TorrentContentModel::diskPath(const ContentTreeItem* item) const
{
    // Example: save path /data and item path Album/a.mp3 give /data/Album/a.mp3; an item whose
    // path is empty uses its name instead.
    if (m_savePath.isEmpty() || !item) {
        return QString();
    }
    // Joined with a separator: a save path typed without one must not run into the name.
    return QDir(m_savePath).filePath(item->path().isEmpty() ? item->name() : item->path());
}

QVariant TorrentContentModel::data(const QModelIndex& index, int role) const
{
    const ContentTreeItem* item = itemAt(index);
    if (!item) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return item->data(index.column());
    case Qt::DecorationRole:
        if (index.column() != NameColumn) {
            return QVariant();
        }
        if (item->isFolder()) {
            return m_iconProvider.icon(QFileIconProvider::Folder);
        } else {
            // A file that already exists under the save path gets the icon the system gives that
            // file; otherwise, and for files not yet on disk, a generic file icon is used.
            const QFileInfo onDisk(diskPath(item));
            if (!m_savePath.isEmpty() && onDisk.exists()) {
                return m_iconProvider.icon(onDisk);
            }
            return m_iconProvider.icon(QFileIconProvider::File);
        }
    case Qt::ToolTipRole:
        // Names come from the torrent: never let one render as markup.
        return Qt::convertFromPlainText(item->name(), Qt::WhiteSpaceNoWrap);
    case Qt::CheckStateRole:
        if (index.column() != NameColumn) {
            return QVariant();
        }
        // Mixed shows as partly checked, Skip as unchecked, and any other priority as checked.
        if (item->priority() == Mixed) {
            return Qt::PartiallyChecked;
        }
        return item->priority() == Skip ? Qt::Unchecked : Qt::Checked;
    default:
        return QVariant();
    }
}

void TorrentContentModel::announceTopLevelChange()
{
    const int rows = m_rootItem->childCount();
    if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
    }
}

bool TorrentContentModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    ContentTreeItem* item = itemAt(index);
    if (!item) {
        return false;
    }
    if (role == Qt::CheckStateRole) {
        if (index.column() != NameColumn) {
            return false;
        }
        const int state = value.toInt();
        qDebug("setData(%s, %d)", qUtf8Printable(item->name()), state);
        if (state != item->priority()) {
            // A checked box sets Normal, so a row that had another wanted priority is reset to
            // Normal.
            const int priority =
                state == Qt::Unchecked ? Skip : (state == Qt::PartiallyChecked ? Mixed : Normal);
            item->setPriority(priority, true);
            // As for a priority edit, every top-level row is announced and listeners of
            // filteredFilesChanged, such as the disk space label, recompute.
            announceTopLevelChange();
            emit filteredFilesChanged();
        }
        return true;
    }
    // Roles other than check state and edit are refused with false.
    if (role != Qt::EditRole) {
        return false;
    }
    switch (index.column()) {
    case NameColumn:
        item->setName(value.toString());
        break;
    case SizeColumn:
        item->setSize(value.toULongLong());
        break;
    case StatusColumn:
        item->setStatus(value.toInt());
        break;
    case ProgressColumn:
        // Any fraction is dropped: 12.9 becomes 12.
        item->setProgress(quint64(value.toDouble()));
        break;
    case PriorityColumn:
        item->setPriority(value.toInt(), true);
        // The change reaches the item's folders and files: their rows repaint too.
        announceTopLevelChange();
        emit filteredFilesChanged();
        break;
    default:
        return false;
    }
    // Only the edited cell is announced here; the priority case above has already announced all
    // top-level rows as well.
    emit dataChanged(index, index);
    return true;
}

QVariant TorrentContentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        return m_rootItem->data(section);
    }
    return QVariant();
}

Qt::ItemFlags TorrentContentModel::flags(const QModelIndex& index) const
{
    const ContentTreeItem* item = itemAt(index);
    if (!item) {
        return Qt::NoItemFlags;
    }
    // Every item is selectable, editable and checkable; folders also carry ItemIsAutoTristate.
    Qt::ItemFlags flags =
        Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    if (item->isFolder()) {
        flags |= Qt::ItemIsAutoTristate;
    }
    return flags;
}

int TorrentContentModel::stateToStatus(lt::torrent_status::state_t state)
{
    // The checking and metadata states all count as starting; a state not listed here and not 6
    // becomes unknown.
    switch (state) {
    case lt::torrent_status::checking_files:
    case lt::torrent_status::downloading_metadata:
    case lt::torrent_status::checking_resume_data:
        return ItemDC::eSTARTING;
    case lt::torrent_status::downloading:
        return ItemDC::eDOWNLOADING;
    case lt::torrent_status::finished:
        return ItemDC::eFINISHED;
    case lt::torrent_status::seeding:
        return ItemDC::eSEEDING;
    default:
        // 6 was "allocating" and still reads as starting.
        return int(state) == 6 ? ItemDC::eSTARTING : ItemDC::eUNKNOWN;
    }
}

void TorrentContentModel::setupModelData(const lt::file_storage& files,
                                         const lt::torrent_status& status)
{
    qDebug("setup model data called");
    // A torrent without files leaves the model untouched, with no reset.
    if (files.num_files() == 0) {
        return;
    }
    // The tree was empty: a reset is what views and proxies expect for rows that appear.
    beginResetModel();
    qDebug("Torrent contains %d files", files.num_files());
    // One slot per file index, pads included, so position i of a libtorrent vector always belongs
    // to m_filesIndex[i].
    m_filesIndex.reserve(size_t(files.num_files()));
    const int folderStatus = stateToStatus(status.state);

    // Folders by parent and raw name: a lookup per path part, not a walk of the siblings.
    QHash<QPair<ContentTreeItem*, QString>, ContentTreeItem*> folders;
    // When a file's folder path equals the previous file's, that file's folder is reused and no
    // part is looked up. Both start as the root, so top-level files take the shortcut from the
    // start.
    QString lastFolderPath;
    ContentTreeItem* lastFolder = m_rootItem;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index)) {
            m_filesIndex.push_back(nullptr);
            continue;
        }
        const QString path = QString::fromStdString(files.file_path(index));
        // Example: Album/CD1/a.mp3 gives the folder path Album/CD1 and the parts Album and CD1; a
        // file with no slash gets an empty folder path and lands under the root.
        const int lastSlash = path.lastIndexOf('/');
        const QString folderPath = lastSlash < 0 ? QString() : path.left(lastSlash);
        ContentTreeItem* current = m_rootItem;
        if (folderPath == lastFolderPath) {
            current = lastFolder;
        } else {
            // '/' only: a backslash is an ordinary character in a name here.
            const QStringList parts = folderPath.split('/', Qt::SkipEmptyParts);
            for (const QString& part : parts) {
                // A .unwanted part is dropped, so files below it appear in the folder above it.
                if (part == QLatin1String(".unwanted")) {
                    continue;
                }
                // The reference into the hash stores a new folder in the same lookup that found it
                // missing. Keying by parent keeps folders with the same name under different
                // parents apart.
                ContentTreeItem*& folder = folders[qMakePair(current, part)];
                if (!folder) {
                    folder = new ContentTreeItem(part, current);
                }
                current = folder;
            }
            lastFolderPath = folderPath;
            lastFolder = current;
        }
        // Only real folders take the torrent's status; the root keeps none.
        if (current != m_rootItem) {
            current->setStatus(folderStatus);
        }
        // The file joins the tree under its folder and takes m_filesIndex's next slot, which is
        // its file index position.
        m_filesIndex.push_back(new ContentTreeItem(files, index, current, false));
    }
    // Folder values are refreshed once after every file is in, not after each file.
    m_rootItem->refreshFolders();
    endResetModel();
}

void TorrentContentModel::updateFilesPriorities(const std::vector<int>& priorities)
{
    // Positions must match file indexes one to one; the values at pad positions are read but not
    // used.
    if (priorities.size() != m_filesIndex.size()) {
        return;
    }
    // The layout signals bracket the bulk change, so the proxy re-sorts and re-filters and views
    // keep their indexes valid.
    emit layoutAboutToBeChanged();
    for (size_t i = 0; i < priorities.size(); ++i) {
        if (ContentTreeItem* item = m_filesIndex[i]) {
            // Each file is set through setPriorityAlone rather than setPriority, and the folders
            // are refreshed together afterwards.
            item->setPriorityAlone(int(priorities[i]));
        }
    }
    m_rootItem->refreshFolders();
    emit layoutChanged();
    announceTopLevelChange();
}

void TorrentContentModel::updateFilesPriorities(
    const std::vector<lt::download_priority_t>& priorities)
{
    std::vector<int> values(priorities.size());
    // download_priority_t is a strong type over an 8-bit value; unwrapping it to int keeps the
    // number, so 4 stays 4.
    std::transform(priorities.begin(), priorities.end(), values.begin(),
                   [](lt::download_priority_t p) { return int(static_cast<std::uint8_t>(p)); });
    updateFilesPriorities(values);
}

void TorrentContentModel::updateFilesProgress(const std::vector<std::int64_t>& bytesDone)
{
    if (bytesDone.size() != m_filesIndex.size()) {
        return;
    }
    emit layoutAboutToBeChanged();
    for (size_t i = 0; i < bytesDone.size(); ++i) {
        if (ContentTreeItem* item = m_filesIndex[i]) {
            // Negative counts are clamped to 0 before the unsigned conversion, so -1 becomes 0
            // rather than a huge value.
            item->setProgressAlone(quint64(std::max<std::int64_t>(0, bytesDone[i])));
        }
    }
    m_rootItem->refreshFolders();
    emit layoutChanged();
    announceTopLevelChange();
}

void TorrentContentModel::getFilesPriorities(std::vector<int>& priorities) const
{
    priorities.clear();
    priorities.reserve(m_filesIndex.size());
    for (const ContentTreeItem* item : m_filesIndex) {
        // Pads are never wanted; a file never holds Mixed, but clamp all the same.
        const int value = item ? std::clamp(item->priority(), int(Skip), int(High)) : int(Skip);
        priorities.push_back(value);
    }
}

void TorrentContentModel::getFilesPriorities(std::vector<lt::download_priority_t>& priorities) const
{
    std::vector<int> values;
    getFilesPriorities(values);
    priorities.clear();
    priorities.reserve(values.size());
    for (const int value : values) {
        // Every value already lies between Skip and High, so narrowing it to 8 bits loses nothing.
        priorities.push_back(lt::download_priority_t(std::uint8_t(value)));
    }
}

bool TorrentContentModel::allFilesSkipped() const
{
    // Only top-level rows are read, so an empty tree counts as all skipped.
    for (int row = 0; row < m_rootItem->childCount(); ++row) {
        if (m_rootItem->child(row)->priority() != Skip) {
            return false;
        }
    }
    return true;
}

void TorrentContentModel::clear()
{
    qDebug("clear called");
    beginResetModel();
    // The index is emptied before the items are deleted, inside the reset, so it keeps no pointer
    // to a freed item.
    m_filesIndex.clear();
    m_rootItem->deleteChildren();
    endResetModel();
}

void TorrentContentModel::selectAll()
{
    for (int row = 0; row < m_rootItem->childCount(); ++row) {
        ContentTreeItem* item = m_rootItem->child(row);
        // Only skipped rows are raised to Normal, so rows with another wanted priority keep it.
        if (item->priority() == Skip) {
            item->setPriority(Normal, true);
        }
    }
    announceTopLevelChange();
}

void TorrentContentModel::selectNone()
{
    for (int row = 0; row < m_rootItem->childCount(); ++row) {
        m_rootItem->child(row)->setPriority(Skip, true);
    }
    announceTopLevelChange();
}

// Gives one text per file index, with pads holding the Skip value; it uses the same clamped values
// that are sent to libtorrent.
QStringList TorrentContentModel::filesPriorityTexts() const
{
    std::vector<int> priorities;
    getFilesPriorities(priorities);
    QStringList texts;
    texts.reserve(int(priorities.size()));
    for (const int priority : priorities) {
        texts << QString::number(priority);
    }
    return texts;
}
