#include "torrent/magnetlink.h"

#include "torrent/torrentfiles.h"

#include <libtorrent/magnet_uri.hpp>

QString magnetInfoHash(const QString& link)
{
    lt::error_code ec;
    const lt::add_torrent_params params = lt::parse_magnet_uri(link.toStdString(), ec);
    if (ec) {
        return QString();
    }
    const lt::sha1_hash hash = torrentInfoHash(params.info_hashes);
    return hash.is_all_zeros() ? QString() : infoHashToHex(hash);
}

std::vector<lt::announce_entry> magnetTrackers(const QString& link)
{
    lt::error_code ec;
    const lt::add_torrent_params params = lt::parse_magnet_uri(link.toStdString(), ec);
    std::vector<lt::announce_entry> trackers;
    if (!ec) {
        for (const std::string& url : params.trackers) {
            trackers.emplace_back(url);
        }
    }
    return trackers;
}
