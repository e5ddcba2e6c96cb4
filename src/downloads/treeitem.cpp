/*
 * Implements the download tree's nodes: building, copying, adopting and removing children, finding
 * a child's row, and depth-first walks that search, collect, sum or renumber. Every node owns its
 * children through m_childItems, and each child's m_parentItem points back; copyTree and
 * setChildItems set that back link themselves. The row lookup relies on a per-child hint that
 * indexOfChild keeps current.
 */
#include "downloads/treeitem.h"

#include "common/utilities/classfactory.h"
#include "common/utilities/factoryregistry.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// Raised by every public constructor; the copy constructor with CopyTag leaves it alone.
int g_lastId = 0;

// The stored list names its nodes' class; the XML object reader builds them by that name.
void registerTreeItemFactory()
{
    registerFactory(std::make_unique<ClassFactory<TreeItem>>(QStringLiteral("TreeItem")));
}

} // namespace

// Runs at program or library load, so the factory is registered before any stored list is read.
Q_CONSTRUCTOR_FUNCTION(registerTreeItemFactory)

TreeItem::TreeItem(const QString& url, TreeItem* parent) : m_parentItem(parent)
{
    setId(++g_lastId);
    setInitialURL(url);
    setSource(utilities::hostWithoutWww(QUrl(url, QUrl::TolerantMode)));
    // The row it would take if appended now: a parent with 3 children gives 3. The constructor
    // does not append it.
    m_priority = parent ? parent->childCount() : 0;
}

TreeItem::~TreeItem()
{
    // Each child's destructor deletes its own children in turn, so a whole subtree goes.
    qDeleteAll(m_childItems);
}

TreeItem& TreeItem::operator=(const TreeItem& other)
{
    if (this == &other) {
        return *this;
    }
    ItemDC::operator=(other);
    m_torrentFilesPriorities = other.m_torrentFilesPriorities;
    m_hash = other.m_hash;
    m_priority = other.m_priority;
    return *this;
}

int TreeItem::lastId()
{
    return g_lastId;
}

std::unique_ptr<TreeItem> TreeItem::copyTree() const
{
    // The tag constructor takes no id; the assignment then copies the source's data, id included.
    std::unique_ptr<TreeItem> copy(new TreeItem(CopyTag{}));
    *copy = *this;
    copy->m_childItems.reserve(m_childItems.size());
    for (const TreeItem* child : m_childItems) {
        TreeItem* childCopy = child->copyTree().release();
        // The recursive copy has no parent, so the link is set here to the new copy.
        childCopy->m_parentItem = copy.get();
        copy->m_childItems.append(childCopy);
    }
    return copy;
}

QObjectList TreeItem::childItems() const
{
    QObjectList result;
    result.reserve(m_childItems.size());
    for (TreeItem* item : m_childItems) {
        result.append(item);
    }
    return result;
}

void TreeItem::setChildItems(const QObjectList& items)
{
    QList<TreeItem*> previous;
    // Old children not listed again are deleted: old [A, B, C] and new [B, D] delete A and C and
    // leave [B, D]. With an empty new list every old child is deleted.
    previous.swap(m_childItems);
    if (!previous.isEmpty() && !items.isEmpty()) {
        const QSet<QObject*> kept(items.begin(), items.end());
        previous.erase(std::remove_if(previous.begin(), previous.end(),
                                      [&kept](TreeItem* item) { return kept.contains(item); }),
                       previous.end());
    }
    qDeleteAll(previous);

    m_childItems.reserve(items.size());
    for (QObject* object : items) {
        // Objects built by the stored-list reader may be of another class; those are deleted, not
        // adopted.
        TreeItem* item = qobject_cast<TreeItem*>(object);
        if (!item) {
            delete object;
            continue;
        }
        item->m_parentItem = this;
        m_childItems.append(item);
    }
}

void TreeItem::appendChild(TreeItem* child)
{
    m_childItems.append(child);
}

TreeItem* TreeItem::child(int row) const
{
    return row >= 0 && row < m_childItems.size() ? m_childItems.at(row) : nullptr;
}

int TreeItem::row() const
{
    // The root counts as row 0.
    if (!m_parentItem) {
        return 0;
    }
    return m_parentItem->indexOfChild(const_cast<TreeItem*>(this));
}

int TreeItem::indexOfChild(TreeItem* child) const
{
    const int count = m_childItems.size();
    if (!child || count == 0) {
        return -1;
    }
    // The stored hint is checked first: when it still points at this child, no search is needed.
    const int hint = child->m_rowHint;
    if (hint >= 0 && hint < count && m_childItems.at(hint) == child) {
        return hint;
    }
    // Rows shift by the rows inserted or removed above them: the nearest rows first, from the
    // end of the list for a node never looked up.
    const int start = hint >= 0 && hint < count ? hint : count - 1;
    // The search checks one row below and one above the start at each distance: start 5, child at
    // 7 checks 5, then 6 and 4, then 7, and stores 7 as the new hint.
    for (int distance = 0; distance < count; ++distance) {
        const int below = start + distance;
        const int above = start - distance;
        // Both directions have left the list, so every row has been checked.
        if (below >= count && above < 0) {
            break;
        }
        if (below < count && m_childItems.at(below) == child) {
            child->m_rowHint = below;
            return below;
        }
        if (above >= 0 && m_childItems.at(above) == child) {
            child->m_rowHint = above;
            return above;
        }
    }
    return -1;
}

bool TreeItem::removeChild(TreeItem* child)
{
    if (!m_childItems.removeOne(child)) {
        return false;
    }
    delete child;
    return true;
}

bool TreeItem::insertChildren(int position, int count)
{
    if (position < 0 || position > m_childItems.size()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        m_childItems.insert(position, new TreeItem(QStringLiteral("test"), this));
    }
    return true;
}

bool TreeItem::removeChildren(int position, int count)
{
    // Written as position > size - count so the sum cannot overflow: with 5 children, position 3
    // allows count 2 but not 3.
    if (position < 0 || count < 0 || position > m_childItems.size() - count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Each removal shifts the following rows up, so the same position takes the next child.
        delete m_childItems.takeAt(position);
    }
    return true;
}

void TreeItem::reorderChildren(const QVector<int>& oldRowAt)
{
    QList<TreeItem*> reordered;
    reordered.reserve(m_childItems.size());
    for (const int row : oldRowAt) {
        reordered.append(m_childItems.at(row));
    }
    m_childItems.swap(reordered);
}

TreeItem* TreeItem::findChildById(int id)
{
    // Pre-order and depth first: this node, then each subtree in row order; the first match wins.
    if (this->id() == id) {
        return this;
    }
    for (TreeItem* item : qAsConst(m_childItems)) {
        if (TreeItem* found = item->findChildById(id)) {
            return found;
        }
    }
    return nullptr;
}

TreeItem* TreeItem::findChildByUrl(const QString& url)
{
    if (initialURL() == url) {
        return this;
    }
    for (TreeItem* item : qAsConst(m_childItems)) {
        if (TreeItem* found = item->findChildByUrl(url)) {
            return found;
        }
    }
    return nullptr;
}

void TreeItem::collectUrls(QSet<QString>& urls) const
{
    urls.insert(initialURL());
    for (const TreeItem* item : m_childItems) {
        item->collectUrls(urls);
    }
}

QString TreeItem::displayName() const
{
    const QString name = downloadedFileName();
    return utilities::fileNameOfPath(name.isEmpty() ? initialURL() : name);
}

void TreeItem::sumDownloadingSizes(qint64& total, qint64& done) const
{
    // Only nodes downloading now add; the caller starts both sums at zero, and the recursion adds
    // to them.
    if (status() == eDOWNLOADING) {
        total += size();
        done += sizeCurrDownl();
    }
    for (const TreeItem* item : m_childItems) {
        item->sumDownloadingSizes(total, done);
    }
}

void TreeItem::countDownloading(int& count) const
{
    if (status() == eDOWNLOADING) {
        ++count;
    }
    for (const TreeItem* item : m_childItems) {
        item->countDownloading(count);
    }
}

void TreeItem::renumberPriorities(int& next)
{
    // Pre-order: with next at 0, a root with A (holding A1) and B gets root 0, A 1, A1 2, B 3.
    m_priority = next++;
    for (TreeItem* item : qAsConst(m_childItems)) {
        item->renumberPriorities(next);
    }
}

void TreeItem::initTorrentsRecursive(const std::function<void(TreeItem*)>& startUpAction)
{
    startUpAction(this);
    for (TreeItem* item : qAsConst(m_childItems)) {
        item->initTorrentsRecursive(startUpAction);
    }
}
