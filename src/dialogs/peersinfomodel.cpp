/*
 * Presents one torrent's peers as a flat table model for Qt views. The constructor takes a single
 * snapshot of the peer list from the torrent handle. updatePeersInfo later swaps in a whole new
 * list inside a model reset, so views drop their rows and read everything again. data builds each
 * column's text from the stored libtorrent peer record, while peerAt hands the raw records to the
 * sorting proxy, which compares values rather than texts.
 */
#include "dialogs/peersinfomodel.h"

#include <QDebug>

#include <cfloat>

namespace {

QString speedText(int bytesPerSecond)
{
    // Converts bytes per second to KiB/s with one decimal; for example 2560 gives "2.5 KB/s".
    const float kib = float(bytesPerSecond) * (1.0f / 1024);
    // Zero or negative speeds fail this test and give an empty text, so an idle peer shows a blank
    // cell instead of "0.0 KB/s".
    if (!(kib > FLT_EPSILON)) {
        return QString();
    }
    return PeersInfoModel::tr("%1 KB/s").arg(double(kib), 0, 'f', 1);
}

} // namespace

PeersInfoModel::PeersInfoModel(const lt::torrent_handle& handle)
{
    if (!handle.is_valid()) {
        return;
    }
    try {
        handle.get_peer_info(m_peers);
    } catch (const lt::system_error& e) {
        // The torrent went away between the check and the call.
        qDebug() << "PeersInfoModel: no peer list:" << e.what();
        m_peers.clear();
    }
}

int PeersInfoModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: only the invisible root has rows, so any valid parent reports zero
    // children.
    return parent.isValid() ? 0 : int(m_peers.size());
}

int PeersInfoModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PeersInfoModel::data(const QModelIndex& index, int role) const
{
    // Only display texts are provided. A row past the end of the current snapshot yields an empty
    // value instead of reading out of range.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(m_peers.size())) {
        return QVariant();
    }
    const lt::peer_info& peer = m_peers[size_t(index.row())];
    switch (index.column()) {
    case ClientColumn:
        return QString::fromUtf8(peer.client.c_str());
    case CountryColumn:
        return QString();
    case AddressColumn:
        return QString::fromStdString(peer.ip.address().to_string());
    case ProgressColumn:
        // progress is a fraction from 0 to 1; for example 0.456 becomes 45.6 and is shown as "46%"
        // with no decimals.
        return QStringLiteral("%1%").arg(double(peer.progress) * 100, 0, 'f', 0);
    case SpeedUpColumn:
        return speedText(peer.up_speed);
    case SpeedDownColumn:
        return speedText(peer.down_speed);
    default:
        return QVariant();
    }
}

QVariant PeersInfoModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QVariant();
    }
    switch (section) {
    case ClientColumn:
        return tr("Client name");
    case CountryColumn:
        return tr("Country");
    case AddressColumn:
        return tr("IP address");
    case ProgressColumn:
        return tr("Progress");
    case SpeedUpColumn:
        return tr("Speed up");
    case SpeedDownColumn:
        return tr("Speed down");
    default:
        return QVariant();
    }
}

lt::peer_info PeersInfoModel::peerAt(int row) const
{
    // An invalid index has row -1, which lands here and gives a default-constructed record.
    return row >= 0 && row < int(m_peers.size()) ? m_peers[size_t(row)] : lt::peer_info();
}

void PeersInfoModel::updatePeersInfo(std::vector<libtorrent::peer_info> peersInfo)
{
    // A full reset instead of row inserts, because the new list may differ in both order and
    // length; views discard every index into the old list.
    beginResetModel();
    m_peers = std::move(peersInfo);
    endResetModel();
}
