#pragma once

#include <QItemSelection>
#include <QModelIndexList>

class QAbstractItemModel;
class QItemSelectionModel;

// Whole rows selected as ranges, in time linear in the rows. Qt's own ways test every row
// against every range, which takes seconds on a long list with every third row selected.
class RowRanges
{
public:
    // The rows of `indexes` as one range per run of adjacent rows, each as wide as the row.
    // Selecting them is one change of the selection model, and fewer ranges are cheaper to test
    // rows against. (The Rows flag would widen them again, merging each into all before it.)
    static QItemSelection of(const QAbstractItemModel* list, const QModelIndexList& indexes);
    // The column-0 indexes that selectedRows(0) gives, in its order.
    static QModelIndexList selectedRows(const QItemSelectionModel& selection);
};
