#pragma once

#include <QTreeView>

class TorrentContentFilterModel;

// The torrent details window's file tree: a context menu opens an item's folder or a file, a
// double click opens the folder, and a priority chosen in a selected row's combo box applies to
// every selected row.
class TorrentDetailsContentView : public QTreeView
{
    Q_OBJECT

public:
    explicit TorrentDetailsContentView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    TorrentContentFilterModel* contentModel() const;

protected:
    bool event(QEvent* event) override;

protected slots:
    void commitData(QWidget* editor) override;

private slots:
    void on_showTreeTorentContextMenu(const QPoint& pos);
    void on_ItemOpenFolder();
    void on_ItemOpenFile();

private:
    bool isPriorityEditorOfSelectedRow(const QWidget* widget) const;
};
