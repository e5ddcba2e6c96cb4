/*
 * Turns index lists into row-wide selection ranges and reads row-wide selections back as rows,
 * without testing every row against every range. of sorts the rows by parent and row and joins
 * adjacent ones into runs; selectedRows walks each range's rows and leaves the whole answer to Qt
 * as soon as one range covers only part of a row.
 */
#include "app/rowranges.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

QItemSelection RowRanges::of(const QAbstractItemModel* list, const QModelIndexList& indexes)
{
    std::vector<std::pair<QModelIndex, int>> rows; // parent, row
    rows.reserve(size_t(indexes.size()));
    for (const QModelIndex& index : indexes) {
        if (index.isValid()) {
            rows.emplace_back(index.parent(), index.row());
        }
    }
    // Pairs compare by parent first, then row, so each parent's rows come together in order and
    // duplicates sit side by side.
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        const QModelIndex parent = rows[i].first;
        const int top = rows[i].second;
        int bottom = top;
        // A duplicate row passes the bottom + 1 test and merges; example: rows 3, 4, 4, 5, 8 under
        // one parent give the ranges 3 to 5 and 8 to 8.
        for (++i; i < rows.size() && rows[i].first == parent && rows[i].second <= bottom + 1; ++i) {
            bottom = rows[i].second;
        }
        // Each range spans every column of its parent, so it is as wide as a row.
        const int lastColumn = list->columnCount(parent) - 1;
        selection.append(QItemSelectionRange(list->index(top, 0, parent),
                                             list->index(bottom, lastColumn, parent)));
    }
    return selection;
}

QModelIndexList RowRanges::selectedRows(const QItemSelectionModel& selection)
{
    const QAbstractItemModel* list = selection.model();
    if (!list) {
        return QModelIndexList();
    }
    // Ranges as wide as a row give their rows directly.
    const QItemSelection ranges = selection.selection();
    QModelIndexList rows;
    // Overlapping ranges may hold the same row; seen keeps each row once, in the order first met.
    QSet<QModelIndex> seen;
    for (const QItemSelectionRange& range : ranges) {
        const QModelIndex parent = range.parent();
        if (range.left() != 0 || range.right() != list->columnCount(parent) - 1) {
            // The result of Qt's own call for the whole selection, not just for this range.
            return selection.selectedRows(0); // part of a row: Qt's own rule decides
        }
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex index = list->index(row, 0, parent);
            if (!seen.contains(index)) {
                seen.insert(index);
                rows << index;
            }
        }
    }
    return rows;
}
