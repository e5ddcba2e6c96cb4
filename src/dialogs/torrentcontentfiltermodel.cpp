/*
 * Wraps the content model in a proxy that the views use. It builds and owns the content model and
 * forwards its filteredFilesChanged signal. While filtering, it keeps every folder row and matches
 * file rows by their name column, ignoring case. It can also set the check state of all top-level
 * rows at once.
 */
#include "dialogs/torrentcontentfiltermodel.h"

#include "dialogs/torrentcontentmodel.h"

TorrentContentFilterModel::TorrentContentFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent), m_model(new TorrentContentModel(this))
{
    connect(m_model, &TorrentContentModel::filteredFilesChanged, this,
            &TorrentContentFilterModel::filteredFilesChanged);
    setSourceModel(m_model);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(TorrentContentModel::NameColumn);
    setFilterRole(Qt::DisplayRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

ContentTreeItem* TorrentContentFilterModel::itemAt(const QModelIndex& proxyIndex) const
{
    // Proxy indexes must be mapped to the source before the content model can read their internal
    // pointer; an invalid index maps to an invalid one and so gives null.
    return m_model->itemAt(mapToSource(proxyIndex));
}

ContentTreeItem::ItemType TorrentContentFilterModel::itemType(const QModelIndex& proxyIndex) const
{
    const ContentTreeItem* item = itemAt(proxyIndex);
    // An index with no item behind it reads as Root, so callers need no null check.
    return item ? item->type() : ContentTreeItem::Root;
}

bool TorrentContentFilterModel::filterAcceptsRow(int sourceRow,
                                                 const QModelIndex& sourceParent) const
{
    const ContentTreeItem* item =
        m_model->itemAt(m_model->index(sourceRow, TorrentContentModel::NameColumn, sourceParent));
    // Folders pass whatever the filter text is, so matching files stay reachable under their
    // folders; an empty folder stays visible too.
    if (item && item->isFolder()) {
        return true;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

void TorrentContentFilterModel::setTopLevelCheckState(Qt::CheckState state)
{
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        // Each call goes through to the source model's setData, where an unchecked box becomes
        // Skip, a partly checked one Mixed and a checked one Normal.
        setData(index(row, TorrentContentModel::NameColumn), state, Qt::CheckStateRole);
    }
    if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    }
}

void TorrentContentFilterModel::selectAll()
{
    setTopLevelCheckState(Qt::Checked);
}

void TorrentContentFilterModel::selectNone()
{
    setTopLevelCheckState(Qt::Unchecked);
}
