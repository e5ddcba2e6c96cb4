#pragma once

#include "dialogs/contenttreeitem.h"

#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QString>

#include <libtorrent/download_priority.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <vector>

// A torrent's files as a tree of folders and files with check boxes, sizes, status, progress and
// priorities. Vectors exchanged with libtorrent have one slot per file index, pad files included:
// pads get no row and always read as skipped.
class TorrentContentModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn = ContentTreeItem::NameColumn,
        SizeColumn = ContentTreeItem::SizeColumn,
        StatusColumn = ContentTreeItem::StatusColumn,
        ProgressColumn = ContentTreeItem::ProgressColumn,
        PriorityColumn = ContentTreeItem::PriorityColumn,
        ColumnCount
    };

    explicit TorrentContentModel(QObject* parent = nullptr);
    ~TorrentContentModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Builds the tree once; the status gives the folders holding files their status.
    void setupModelData(const lt::file_storage& files,
                        const lt::torrent_status& status = lt::torrent_status());
    // One value per file index; a vector of another length changes nothing.
    void updateFilesPriorities(const std::vector<lt::download_priority_t>& priorities);
    void updateFilesPriorities(const std::vector<int>& priorities);
    // Bytes done per file index, as torrent_handle::file_progress gives them.
    void updateFilesProgress(const std::vector<std::int64_t>& bytesDone);
    // One value per file index, always 0 to 7.
    void getFilesPriorities(std::vector<lt::download_priority_t>& priorities) const;
    void getFilesPriorities(std::vector<int>& priorities) const;
    // The priorities as the download item keeps them: one decimal text per file.
    QStringList filesPriorityTexts() const;
    bool allFilesSkipped() const;
    void clear();

    QString savePath() const { return m_savePath; }
    void setSavePath(const QString& savePath) { m_savePath = savePath; }
    // Where the item lies on disk: the save path joined with the item's path; empty without a
    // save path.
    QString diskPath(const ContentTreeItem* item) const;

    ContentTreeItem* itemAt(const QModelIndex& index) const;
    static int stateToStatus(lt::torrent_status::state_t state);

public slots:
    void selectAll();
    void selectNone();

signals:
    void filteredFilesChanged();

private:
    void announceTopLevelChange();

    ContentTreeItem* m_rootItem;
    std::vector<ContentTreeItem*> m_filesIndex; // null for pad files
    QString m_savePath;
    QFileIconProvider m_iconProvider;
};
