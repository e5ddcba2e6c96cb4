/*
 * Sorts the peers table by the raw peer values that PeersInfoModel exposes through peerAt, not by
 * the displayed texts. lessThan fetches both rows' records from the source model and compares the
 * field behind the sorted column. Any other source model or column falls back to the base class's
 * comparison of display data.
 */
#include "dialogs/peerssortfilterproxymodel.h"

#include "dialogs/peersinfomodel.h"

PeersSortFilterProxyModel::PeersSortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{}

bool PeersSortFilterProxyModel::lessThan(const QModelIndex& sourceLeft,
                                         const QModelIndex& sourceRight) const
{
    const auto* peers = qobject_cast<const PeersInfoModel*>(sourceModel());
    if (!peers) {
        return QSortFilterProxyModel::lessThan(sourceLeft, sourceRight);
    }
    // These are copies of the records; rows out of range come back as default-constructed records.
    const lt::peer_info left = peers->peerAt(sourceLeft.row());
    const lt::peer_info right = peers->peerAt(sourceRight.row());
    switch (sourceLeft.column()) {
    case PeersInfoModel::ClientColumn:
        return left.client > right.client;
    case PeersInfoModel::CountryColumn:
        // No country data in libtorrent 2.0: every peer compares equal and keeps its place.
        return false;
    case PeersInfoModel::AddressColumn:
        return left.ip.address() > right.ip.address();
    case PeersInfoModel::ProgressColumn:
        return left.progress > right.progress;
    case PeersInfoModel::SpeedUpColumn:
        return left.up_speed > right.up_speed;
    case PeersInfoModel::SpeedDownColumn:
        return left.down_speed > right.down_speed;
    default:
        return QSortFilterProxyModel::lessThan(sourceLeft, sourceRight);
    }
}
