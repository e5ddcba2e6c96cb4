#pragma once

#include <QSortFilterProxyModel>

// Sorts the peers table by the peers' values, not their texts. Each column compares "greater",
// so an ascending sort lists the largest value (the fastest peer, the highest address) first.
class PeersSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit PeersSortFilterProxyModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& sourceLeft, const QModelIndex& sourceRight) const override;
};
