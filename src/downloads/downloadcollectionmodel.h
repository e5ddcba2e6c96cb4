#pragma once

#include "common/utilities/translatable.h"
#include "downloads/downloadtaskmodeladapter.h"
#include "downloads/downloadtype.h"
#include "downloads/finishedrecordsweep.h"
#include "downloads/itemdc.h"
#include "downloads/modelstatesaver.h"
#include "downloads/singleton.h"

#include <QAbstractItemModel>
#include <QMap>
#include <QMultiHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QMessageBox;
class TreeItem;

// One entry of the HTTP error table: the text shown for a failed plain download and how long the
// scheduler waits before it retries it.
struct ErrorMsgEntry
{
    utilities::Tr::TranslatableText text;
    int retryWaitSeconds;
};

// A link that was not added, and why (translated, for the user).
struct RefusedLink
{
    QString link;
    QString reason;
};

// The one model of all downloads: a tree of TreeItem nodes under an invisible root, shown in
// eight columns, reordered by drag and drop, stored in "modelState.xml". Only the GUI thread
// reads or changes the tree; the torrents listener's signals arrive queued. The save thread
// writes a copy of it, made on the GUI thread (ModelStateSaver).
//
// Every look-up by id goes through an index kept in step with the tree. During a drop two nodes
// briefly share an id; the index then answers with the one first in tree order, as a depth-first
// search would.
//
// Every change that a restart must see asks for a save (saveToFileQueued); saveToFile() writes
// at once, after the save in progress: the last save at exit.
class DownloadCollectionModel : public QAbstractItemModel, public Singleton<DownloadCollectionModel>
{
    Q_OBJECT
    Q_PROPERTY(QObject* rootItem READ rootItem WRITE setRootItem)
    Q_PROPERTY(QString torrentSessionState READ torrentSessionState WRITE setTorrentSessionState)

    friend class Singleton<DownloadCollectionModel>;

public:
    enum Column
    {
        IdColumn,
        NameColumn,
        StatusColumn,
        SpeedDownColumn,
        SpeedUpColumn,
        ProgressColumn,
        SizeColumn,
        SourceColumn,
        ColumnCount
    };

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QObject* rootItem() const;
    // Adopts a TreeItem as the root and deletes the previous one; null changes nothing.
    void setRootItem(QObject* root);
    QString torrentSessionState() const { return m_torrentSessionState; }
    void setTorrentSessionState(const QString& state) { m_torrentSessionState = state; }

    TreeItem* itemFromIndex(const QModelIndex& index) const;
    QModelIndex indexForItem(TreeItem* item, int column) const;

    // Display tables.
    static QString statusText(int status);
    static bool hasStatusColor(int status);
    static const QMap<int, ErrorMsgEntry>& downloadErrorTable();
    // The table's text for a code, "no description" for one it does not hold.
    static QString errorText(int code);
    // Seconds before a plain download that failed with the code is retried; 0 for no retry.
    static int errorRetryWait(int code);

    // Operations.
    // Returns the torrent files and magnet links that could not be added, with why (not those
    // the user declined in the add-torrent dialog, nor duplicates). Not `interactive` (the program
    // is quitting), nothing is asked: torrents are added as stored ones are at a start.
    QList<RefusedLink> addItemsToModel(const QStringList& links, DownloadType::Type type,
                                       bool interactive = true);
    bool removeItemById(int id, int deleteWithFiles);
    // Removes the downloads with these ids, each with its deleteWithFiles as removeItemById
    // has it: one removal per run of adjacent rows, then signalDeleteURLFromModel for each, and
    // one renumbering. Ids no node has are passed over. The number removed.
    int removeItemsById(const QList<QPair<int, int>>& idsWithFlags);
    ItemDC itemById(int id) const;
    // The node with the id (the first in tree order), or null.
    TreeItem* findItemById(int id) const;
    TreeItem* findItemByUrl(const QString& url) const;
    int statusAt(const QModelIndex& index) const;
    void setItemStatus(TreeItem* item, int status);
    void pauseItem(TreeItem* item);
    void requeueItem(TreeItem* item);
    void pauseAt(const QModelIndex& index);
    void continueItem(TreeItem* item);
    void continueAt(const QModelIndex& index);
    QModelIndexList moveItems(QModelIndexList indexes, int step);
    QModelIndex moveRow(const QModelIndex& index, int delta);
    void setFilePriorities(int id, QStringList&& priorities);
    // Stores the list soon, off the GUI thread (see ModelStateSaver).
    void saveToFileQueued();
    // Stores the list as soon as it can, then `done` says whether the list as it is now reached
    // the disk (ModelStateSaver::whenStored).
    void whenStored(QObject* context, std::function<void(bool stored)> done)
    {
        m_saver.whenStored(context, std::move(done));
    }
    bool loadFromFile();
    static void forgetStoredPasswords(TreeItem* item);
    void init();
    void renumberAndNotify();
    void updateOverallProgress();
    void updateActiveDownloadsNumber();

    using StorageState = ModelStateSaver::StorageState;
    using StorageProbe = ModelStateSaver::StorageProbe;
    void setStorageProbe(StorageProbe probe) { m_saver.setStorageProbe(std::move(probe)); }

    // The last save wrote the list to disk.
    bool lastSaveSucceeded() const { return m_saver.lastSaveSucceeded(); }

public slots:
    // Stores the list now and returns when it is on disk (or the save failed).
    void saveToFile();
    void on_actualURLChange(ItemDC a_item);
    void on_statusChange(ItemDC a_item);
    void on_torrentMoved(ItemDC a_item);
    void on_speedChange(ItemDC a_item);
    void on_sizeChange(ItemDC a_item);
    void on_downloadedFileNameChange(ItemDC a_item);
    void on_sizeCurrDownlChange(ItemDC a_item);
    void on_waitingTimeChange(ItemDC a_item);
    void on_ItemDCchange(ItemDC a_item);
    void on_magnetLinkInfoReceived(ItemDC a_item);

signals:
    void signalDeleteURLFromModel(int a_ID, DownloadType::Type type, int deleteWithFiles = 0);
    void signalPauseDownloadItemWithID(int a_ID, DownloadType::Type type);
    void signalContinueDownloadItemWithID(int a_ID, DownloadType::Type type);
    void signalModelUpdated();
    void signalUrlAdded(QUrl url, DownloadType::Type type);
    void onDownloadStarted();
    void onItemsReordered();
    void statusChanged();
    void downloadingFinished(ItemDC item);
    void existingItemAdded(QModelIndex index);
    void overallProgress(int progress);
    void activeDownloadsNumberChanged(int number);
    // A save has put the list, as it was when the save began, on disk.
    void listStored();

private:
    DownloadCollectionModel();
    ~DownloadCollectionModel() override;

    void readdStoredTorrent(TreeItem* item);
    // The finished plain download whose payload, a torrent file, was just added as a torrent.
    void removeDownloadedTorrentFile(const QString& path);
    void copyItemToRow(TreeItem* source, int row, TreeItem* parent);
    void announceColumns(TreeItem* item, int first, int last);
    // The overall progress and the active count, soon.
    void scheduleTotals();
    // A move of rows this model holds, each once.
    bool dropsOnlyHeldItems(const QMimeData* data, Qt::DropAction action) const;
    // A non-blocking error box, one at a time.
    void showErrorMessage(const QString& text);
    void showDamagedListMessage(int recoveredItems, const QStringList& keptAside);

    void indexSubtree(TreeItem* item);
    void unindexSubtree(TreeItem* item);
    void changeId(TreeItem* item, int newId);
    void rebuildIndex();

    TreeItem* m_rootItem;
    bool m_dropInProgress;
    QString m_torrentSessionState;

    QMultiHash<int, TreeItem*> m_itemsById;
    DownloadTaskModelAdapter m_taskModel{this};
    FinishedRecordSweep m_recordSweep;
    QPointer<QMessageBox> m_errorMessage;

    QTimer m_totalsTimer;
    ModelStateSaver m_saver; // its destruction waits for the save in progress
};
