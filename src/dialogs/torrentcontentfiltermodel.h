#pragma once

#include "dialogs/contenttreeitem.h"

#include <QModelIndexList>
#include <QSortFilterProxyModel>

class TorrentContentModel;

// The model the content views are given: it owns the content model, lets every folder through
// and filters files by name (case-insensitive).
class TorrentContentFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TorrentContentFilterModel(QObject* parent = nullptr);

    TorrentContentModel* model() const { return m_model; }
    ContentTreeItem* itemAt(const QModelIndex& proxyIndex) const;
    ContentTreeItem::ItemType itemType(const QModelIndex& proxyIndex) const;

    // The rows a priority edit applies to; filled by the content view only while it commits.
    QModelIndexList selectedRows() const { return m_selectedRows; }
    void setSelectedRows(const QModelIndexList& rows) { m_selectedRows = rows; }

public slots:
    void selectAll();
    void selectNone();

signals:
    void filteredFilesChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void setTopLevelCheckState(Qt::CheckState state);

    TorrentContentModel* m_model;
    QModelIndexList m_selectedRows;
};
