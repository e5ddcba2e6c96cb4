#pragma once

#include "downloads/itemdc.h"

#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

class DownloadCollectionModel;
class TreeItem;

// The list of downloads in the main window. It keeps no download data of its own: every answer
// is read again from the items behind the selected rows, and every change goes through the
// download model or, for torrents, the torrent manager.
//
// The questions, the context menu, the find dialog and the torrent details window run nested
// event loops, in which downloads may finish, move or be removed. Across them the view holds only
// download ids and looks the items up again afterwards.
class DownloadCollectionTreeView : public QTreeView
{
    Q_OBJECT

public:
    struct ButtonStates
    {
        bool canPause = false;
        bool canResume = false;
        bool canCancel = false;
        bool canStop = false;
    };

    explicit DownloadCollectionTreeView(QWidget* parent = nullptr);
    ~DownloadCollectionTreeView() override;

    void setDownloadModel(QAbstractItemModel* model);

    void resumeSelected();
    void pauseSelected();
    void deleteSelected(bool withFiles);
    ButtonStates buttonStates() const;
    void showFindDialog();
    void selectCompletedItems();
    void invertSelection();
    void showTorrentDetailsDialog(TreeItem* item);
    void copySelectedLinks();
    void moveSelected(int delta);
    bool confirmRemoval(bool withFiles);
    void restoreHeaderSizes();
    int countMatchingItems(const QString& text) const;
    // The downloads whose names hold `text`, ignoring case, in pre-order.
    QModelIndexList matchingItems(const QString& text) const;
    // Selects exactly the downloads whose names hold `text`, ignoring case.
    void selectMatchingItems(const QString& text);

signals:
    void signalButtonChangePauseImage(bool canPause, bool canResume, bool canCancel, bool canStop);
    void signalOpenFolder(QString filename);
    void signalOpenTorrentFolder(QString filename, QString downloadDirectory);
    void signalDownloadFinished(QString filename);

public slots:
    void startDownloadItem();
    void pauseDownloadItem();
    void pauseAllItems();
    void resumeAllItems();
    void on_OpenFolder();
    void on_ItemResume();
    void on_ItemPause();
    void on_ItemCancel();
    void on_MoveUp();
    void on_MoveDown();
    void getUpdateItem();
    void downloadingFinished(ItemDC a_item);
    void on_showTorrentDetails();

protected slots:
    void on_ItemSelectChanged(QItemSelection current, QItemSelection previous);
    void on_clicked(QModelIndex a_index);
    void on_doubleClicked(QModelIndex index);
    void on_showContextMenu(QPoint a_point);
    void onExistingItemAdded(QModelIndex index);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DownloadCollectionModel* downloadModel() const;
    TreeItem* itemAt(const QModelIndex& index) const;
    // The rows that selectedRows(0) gives, in its order, in time linear in the selection.
    QModelIndexList selectedRowIndexes() const;
    QList<int> selectedIds() const;
    void emitButtonStates();
    void replaceSelection(const QItemSelection& rows);
    void selectRows(const QModelIndexList& indexes);
    void showKeptFiles(const QStringList& lines);
    // Where a torrent's content lies, empty without a handle or metadata.
    static QString torrentContentPathFor(int id);
    void pauseAllItemsRecursive(TreeItem* parent);
    void resumeAllItemsRecursive(TreeItem* parent);
    // The width a cell needs to show `text` whole.
    int cellWidth(const QString& text) const;
    void fitColumnsToContents();

    void rememberShownRows();
    void forgetShownRows();

    // The column widths are the fitted first-start ones, not yet measured in the shown list.
    bool m_fitColumnsWhenShown = false;
    // The top-level rows in sight at the last paint; -1 while not known: before a paint, and from
    // a change of the rows, the scrolling or the size until the next paint.
    int m_firstShownRow = -1;
    int m_lastShownRow = -1;
    QTimer m_buttonStatesTimer; // the button states after the model's status changes
};
