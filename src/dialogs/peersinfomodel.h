#pragma once

#include <QAbstractListModel>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

// The peers of one torrent as a table: a snapshot of libtorrent's peer list, replaced whole by
// every updatePeersInfo. libtorrent 2.0 knows no peer countries: that column stays empty.
class PeersInfoModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Column
    {
        ClientColumn = 0,
        CountryColumn = 1,
        AddressColumn = 2,
        ProgressColumn = 3,
        SpeedUpColumn = 4,
        SpeedDownColumn = 5,
        ColumnCount
    };

    // Takes the torrent's peer list at once (none for a handle that no longer has a torrent).
    explicit PeersInfoModel(const lt::torrent_handle& handle);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A copy of the row's peer; a default one out of range.
    lt::peer_info peerAt(int row) const;

public slots:
    void updatePeersInfo(std::vector<libtorrent::peer_info> peersInfo);

private:
    std::vector<lt::peer_info> m_peers;
};
