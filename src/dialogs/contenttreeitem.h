#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <libtorrent/file_storage.hpp>

// libtorrent's file priorities as the content tree shows them. Mixed exists only on folders whose
// files differ; it is never handed to libtorrent.
enum FilePriority
{
    Mixed = -1,
    Skip = 0,
    Low = 1,
    Normal = 2,
    High = 7,
};

// One row of a torrent's content tree: a file, a folder or the (hidden) root, which holds the
// column titles. A folder's priority, size, progress and status follow from its children:
// changing one item climbs to its folders and, for a folder, descends to its files. The bulk
// forms (setPriorityAlone, setProgressAlone, then refreshFolders on the root) do the same for
// every file at once in one pass, which keeps a 100,000-file torrent responsive.
class ContentTreeItem
{
public:
    enum ItemType
    {
        File = 0,
        Folder = 1,
        Root = 2,
    };

    enum Column
    {
        NameColumn = 0,
        SizeColumn = 1,
        StatusColumn = 2,
        ProgressColumn = 3,
        PriorityColumn = 4,
    };

    // A file of the torrent, appended to `parent`, whose size then follows unless told not to.
    ContentTreeItem(const lt::file_storage& files, lt::file_index_t index, ContentTreeItem* parent,
                    bool updateParentSize = true);
    // A folder appended to `parent`.
    ContentTreeItem(const QString& name, ContentTreeItem* parent);
    // The root, holding the column titles.
    explicit ContentTreeItem(const QList<QVariant>& titles);
    ~ContentTreeItem();

    ContentTreeItem(const ContentTreeItem&) = delete;
    ContentTreeItem& operator=(const ContentTreeItem&) = delete;

    ItemType type() const { return m_type; }
    bool isFolder() const { return m_type == Folder; }
    QString name() const { return m_itemData.value(NameColumn).toString(); }
    void setName(const QString& name);
    // Relative to the save path; a file's is libtorrent's path of it.
    QString path() const { return m_path; }

    QVariant data(int column) const;
    int columnCount() const { return m_itemData.size(); }

    int priority() const;
    // A file takes 0 to 7 only, a folder also Mixed; anything else is refused.
    void setPriority(int priority, bool updateParent = true);

    quint64 size() const;
    void setSize(quint64 size);
    void updateSize();

    qint64 totalDone() const { return m_totalDone; }
    void setProgress(quint64 bytesDone);
    void updateProgress();

    int status() const;
    void setStatus(int status);

    // Bulk forms: the file changes alone; refreshFolders() on the root then brings every folder
    // in line, as setPriority and setProgress would have one by one.
    void setPriorityAlone(int priority);
    void setProgressAlone(quint64 bytesDone);
    void refreshFolders();

    ContentTreeItem* parent() const { return m_parentItem; }
    ContentTreeItem* child(int row) const { return m_childItems.value(row); }
    ContentTreeItem* childByName(const QString& name) const;
    int childCount() const { return m_childItems.size(); }
    int row() const;
    void appendChild(ContentTreeItem* item);
    void deleteChildren();

    static bool isValidPriority(int priority) { return priority >= Skip && priority <= High; }

private:
    static QString displayName(const QString& name);
    // A folder's priority from its children: theirs when they agree, else Mixed.
    int priorityFromChildren() const;
    quint64 wantedChildrenSize() const;
    qint64 wantedChildrenDone() const;
    void storeProgress(quint64 bytesDone);
    void updateFileStatus();

    ContentTreeItem* m_parentItem = nullptr;
    ItemType m_type;
    QList<ContentTreeItem*> m_childItems;
    QList<QVariant> m_itemData;
    qint64 m_totalDone = 0;
    QString m_path;
};
