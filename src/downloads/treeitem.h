#pragma once

#include "common/utilities/objectcontainers.h"
#include "downloads/itemdc.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

// A node of the download tree: an invisible root whose children are the downloads. A node owns
// its children and deletes them, depth first, when it is destroyed; it does not tell its parent,
// so whoever deletes a child removes it from the parent's list first.
//
// Ids come from a process-wide counter raised by every constructor, so every node made in a run
// has a fresh one; ids are never stored. The order number (`priority`) is the node's row once the
// model has renumbered the tree.
class TreeItem : public ItemDC
{
    Q_OBJECT
    Q_PROPERTY(QStringList torrentFilesPriorities READ torrentFilesPriorities WRITE
                   setTorrentFilesPriorities)
    Q_PROPERTY(QString hash READ hash WRITE setHash)
    Q_PROPERTY(QObjectList childItems READ childItems WRITE setChildItems)

public:
    explicit TreeItem(const QString& url = QString(), TreeItem* parent = nullptr);
    TreeItem(const TreeItem&) = delete;
    ~TreeItem() override;

    // Copies the item data, the file priorities, the hash and the order number; the children and
    // the parent link stay the target's own.
    TreeItem& operator=(const TreeItem& other);

    // The counter behind the ids: the next node built gets lastId() + 1.
    static int lastId();

    // A copy of this node and everything below it, ids included, that a save can write on
    // another thread while this tree goes on changing. It takes no new ids.
    std::unique_ptr<TreeItem> copyTree() const;

    QStringList torrentFilesPriorities() const { return m_torrentFilesPriorities; }
    void setTorrentFilesPriorities(QStringList priorities)
    {
        m_torrentFilesPriorities = std::move(priorities);
    }
    QString hash() const { return m_hash; }
    void setHash(const QString& hash) { m_hash = hash; }
    int priority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }

    QObjectList childItems() const;
    // Deletes the current children and adopts the given TreeItems in order; the node owns them
    // from now on, including any object that is not a TreeItem, which is deleted. Current children
    // that appear in the new list are kept rather than deleted.
    void setChildItems(const QObjectList& items);

    TreeItem* parentItem() const { return m_parentItem; }
    void appendChild(TreeItem* child);
    TreeItem* child(int row) const;
    int childCount() const { return m_childItems.size(); }
    int row() const;
    int indexOfChild(TreeItem* child) const;
    bool removeChild(TreeItem* child);
    // Placeholders built with the URL "test", filled later by the model's drop and move.
    bool insertChildren(int position, int count);
    bool removeChildren(int position, int count);
    // Puts the children in a new order: row i takes the child that was at oldRowAt[i]. Every
    // row appears once.
    void reorderChildren(const QVector<int>& oldRowAt);

    TreeItem* findChildById(int id);
    TreeItem* findChildByUrl(const QString& url);
    // Adds the initialURL of this node and of every node below it.
    void collectUrls(QSet<QString>& urls) const;
    QString displayName() const;

    void sumDownloadingSizes(qint64& total, qint64& done) const;
    void countDownloading(int& count) const;
    void renumberPriorities(int& next);
    // Pre-order: the model's start-up action on this node, then on every descendant.
    void initTorrentsRecursive(const std::function<void(TreeItem*)>& startUpAction);

private:
    struct CopyTag
    {};
    explicit TreeItem(CopyTag) {}

    QStringList m_torrentFilesPriorities;
    QString m_hash;
    int m_priority = 0;
    QList<TreeItem*> m_childItems;
    TreeItem* m_parentItem = nullptr;
    // Where this node was put or last found in its parent's list: most look-ups of a row find it
    // there or close by, where a search of the list would cost its length.
    mutable int m_rowHint = -1;
};
