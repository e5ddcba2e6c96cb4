/*
 * Keeps one node of a torrent's file tree, storing each column's value in m_itemData in column
 * order; the root's list holds the titles instead. Items own their children and delete them with
 * themselves. setSize and setProgress re-sum the parent, which calls them again in turn;
 * setPriority also recomputes folder priorities upward and pushes a folder's choice down. The
 * Alone setters skip all rippling, and refreshFolders then re-sums every folder bottom-up.
 */
#include "dialogs/contenttreeitem.h"

#include "downloads/downloadcollectionmodel.h"
#include "downloads/itemdc.h"

#include <QDebug>
#include <QFileInfo>

namespace {

const QLatin1String kPartialSuffix(".!qB");

} // namespace

ContentTreeItem::ContentTreeItem(const lt::file_storage& files, lt::file_index_t index,
                                 ContentTreeItem* parent, bool updateParentSize)
    : m_parentItem(parent), m_type(File), m_path(QString::fromStdString(files.file_path(index)))
{
    // Values go in Column order: name, size, an unset status (so status() inherits the parent's),
    // progress and priority Normal.
    m_itemData << displayName(QFileInfo(m_path).fileName())
               << QVariant::fromValue(quint64(files.file_size(index))) << QVariant() << 0.0
               << int(Normal);
    if (m_parentItem) {
        m_parentItem->appendChild(this);
        // Passing false leaves the parent's size stale until something re-sums it, such as
        // refreshFolders.
        if (updateParentSize) {
            m_parentItem->updateSize();
        }
    }
}

ContentTreeItem::ContentTreeItem(const QString& name, ContentTreeItem* parent)
    : m_parentItem(parent), m_type(Folder)
{
    const QString shown = displayName(name);
    m_itemData << shown << QVariant::fromValue(quint64(0)) << QVariant() << 0.0 << int(Normal);
    if (m_parentItem) {
        // A folder's path is built from shown names: under the root it is its own name, else the
        // parent's path, a slash and the name, e.g. "a/b".
        m_path = m_parentItem->type() == Root ? shown : m_parentItem->path() + '/' + shown;
        m_parentItem->appendChild(this);
    }
}

ContentTreeItem::ContentTreeItem(const QList<QVariant>& titles) : m_type(Root), m_itemData(titles)
{}

ContentTreeItem::~ContentTreeItem()
{
    qDeleteAll(m_childItems);
}

QString ContentTreeItem::displayName(const QString& name)
{
    // Only a name ending in kPartialSuffix, matched case-sensitively, loses exactly that suffix;
    // other names pass unchanged.
    return name.endsWith(kPartialSuffix, Qt::CaseSensitive) ? name.chopped(kPartialSuffix.size())
                                                            : name;
}

void ContentTreeItem::setName(const QString& name)
{
    m_itemData[NameColumn] = name;
}

QVariant ContentTreeItem::data(int column) const
{
    if (m_type == Root) {
        return m_itemData.value(column);
    }
    switch (column) {
    case ProgressColumn: {
        if (priority() == Skip) {
            // Skipped items report -1, not their stored progress. Otherwise 250 done of 1000 gives
            // 0.25, and an empty item counts as complete.
            return -1.0f;
        }
        const quint64 total = size();
        return total == 0 ? 1.0f : float(double(quint64(m_totalDone)) / double(total));
    }
    case StatusColumn:
        return DownloadCollectionModel::statusText(status());
    default:
        return m_itemData.value(column);
    }
}

int ContentTreeItem::priority() const
{
    return m_itemData.value(PriorityColumn).toInt();
}

void ContentTreeItem::setPriority(int priority, bool updateParent)
{
    // Equal values stop here, which ends the climb at the first folder whose computed priority
    // does not change.
    if (priority == this->priority() || m_type == Root) {
        return;
    }
    // Mixed describes a folder's files; a file with it would reach libtorrent as 255, "high".
    if (!isValidPriority(priority) && !(m_type == Folder && priority == Mixed)) {
        return;
    }
    qDebug("setPriority(%s, %d)", qUtf8Printable(name()), priority);
    m_itemData[PriorityColumn] = priority;

    if (updateParent && m_parentItem) {
        qDebug("Updating parent item");
        m_parentItem->updateSize();
        m_parentItem->updateProgress();
        // The parent re-derives its priority from all its children and climbs on; when that is a
        // single value it also pushes it down, but children already holding it return at once.
        if (m_parentItem->type() != Root && m_parentItem->childCount() > 0) {
            m_parentItem->setPriority(m_parentItem->priorityFromChildren(), true);
        }
    }

    if (priority != Mixed && !m_childItems.isEmpty()) {
        qDebug("Updating children items");
        for (ContentTreeItem* child : qAsConst(m_childItems)) {
            // Passing false keeps each child from climbing back to this item while it is being
            // set.
            child->setPriority(priority, false);
        }
    }

    if (m_type == Folder) {
        updateSize();
        updateProgress();
    } else {
        updateFileStatus();
    }
}

void ContentTreeItem::updateFileStatus()
{
    // A finished file stays finished whatever its priority; a zero-byte file with nothing done
    // counts as finished.
    if (quint64(m_totalDone) == size()) {
        setStatus(ItemDC::eFINISHED);
    } else if (priority() == Skip) {
        setStatus(ItemDC::ePAUSED);
    } else {
        setStatus(m_parentItem ? m_parentItem->status() : int(ItemDC::eUNKNOWN));
    }
}

int ContentTreeItem::priorityFromChildren() const
{
    if (m_childItems.isEmpty()) {
        return priority();
    }
    const int first = m_childItems.first()->priority();
    for (const ContentTreeItem* child : m_childItems) {
        if (child->priority() != first) {
            return Mixed;
        }
    }
    return first;
}

quint64 ContentTreeItem::size() const
{
    return m_itemData.value(SizeColumn).toULongLong();
}

void ContentTreeItem::setSize(quint64 size)
{
    if (size == this->size()) {
        return;
    }
    m_itemData[SizeColumn] = QVariant::fromValue(size);
    // Equal sizes return above, so the upward re-summing stops once a folder's total no longer
    // changes.
    if (m_parentItem) {
        m_parentItem->updateSize();
    }
}

quint64 ContentTreeItem::wantedChildrenSize() const
{
    quint64 total = 0;
    for (const ContentTreeItem* child : m_childItems) {
        // Skipped children count for nothing: a folder holding a 100-byte Normal file and a
        // 50-byte skipped one has size 100.
        if (child->priority() != Skip) {
            total += child->size();
        }
    }
    return total;
}

qint64 ContentTreeItem::wantedChildrenDone() const
{
    qint64 total = 0;
    for (const ContentTreeItem* child : m_childItems) {
        if (child->priority() != Skip) {
            total += child->m_totalDone;
        }
    }
    return total;
}

void ContentTreeItem::updateSize()
{
    if (m_type != Root) {
        setSize(wantedChildrenSize());
    }
}

void ContentTreeItem::storeProgress(quint64 bytesDone)
{
    m_totalDone = qint64(bytesDone);
    const quint64 total = size();
    const double fraction = total == 0 ? 1.0 : double(bytesDone) / double(total);
    m_itemData[ProgressColumn] = fraction;
    if (m_type == File && (bytesDone == total || fraction == 1.0)) {
        setStatus(ItemDC::eFINISHED);
    }
}

void ContentTreeItem::setProgress(quint64 bytesDone)
{
    // A skipped item keeps whatever progress it had and does not disturb its parent.
    if (priority() == Skip) {
        return;
    }
    storeProgress(bytesDone);
    if (m_parentItem) {
        m_parentItem->updateProgress();
    }
}

void ContentTreeItem::updateProgress()
{
    if (m_type != Root) {
        setProgress(quint64(wantedChildrenDone()));
    }
}

int ContentTreeItem::status() const
{
    const QVariant own = m_itemData.value(StatusColumn);
    // An item without its own status inherits up the tree; the root ignores its own entry because
    // that slot holds a column title, and ends at eQUEUED when it has no parent.
    if (m_type != Root && own.isValid() && !own.isNull()) {
        return own.toInt();
    }
    return m_parentItem ? m_parentItem->status() : int(ItemDC::eQUEUED);
}

void ContentTreeItem::setStatus(int status)
{
    if (m_type != Root) {
        m_itemData[StatusColumn] = status;
    }
}

void ContentTreeItem::setPriorityAlone(int priority)
{
    // Files only, valid priorities only, and no rippling to parent or children.
    if (m_type != File || priority == this->priority() || !isValidPriority(priority)) {
        return;
    }
    m_itemData[PriorityColumn] = priority;
    updateFileStatus();
}

void ContentTreeItem::setProgressAlone(quint64 bytesDone)
{
    if (m_type == File && priority() != Skip) {
        storeProgress(bytesDone);
    }
}

void ContentTreeItem::refreshFolders()
{
    for (ContentTreeItem* child : qAsConst(m_childItems)) {
        if (child->m_type == Folder) {
            child->refreshFolders();
        }
    }
    if (m_type != Folder) {
        return;
    }
    // Children first, so each folder sums settled values; a skipped folder keeps its progress,
    // as setProgress leaves it.
    m_itemData[PriorityColumn] = priorityFromChildren();
    // Writing the fields directly, not through setPriority or setSize, keeps each folder from
    // pushing down to its files or re-summing its parent mid-pass.
    m_itemData[SizeColumn] = QVariant::fromValue(wantedChildrenSize());
    if (priority() != Skip) {
        storeProgress(quint64(wantedChildrenDone()));
    }
}

ContentTreeItem* ContentTreeItem::childByName(const QString& name) const
{
    // The first child with that shown name, by linear search; nullptr when none matches.
    for (ContentTreeItem* child : m_childItems) {
        if (child->name() == name) {
            return child;
        }
    }
    return nullptr;
}

int ContentTreeItem::row() const
{
    return m_parentItem ? m_parentItem->m_childItems.indexOf(const_cast<ContentTreeItem*>(this))
                        : 0;
}

void ContentTreeItem::appendChild(ContentTreeItem* item)
{
    m_childItems.append(item);
}

void ContentTreeItem::deleteChildren()
{
    qDeleteAll(m_childItems);
    m_childItems.clear();
}
