#include "torrent/peerreconnect.h"

#include <libtorrent/peer_info.hpp>

std::vector<lt::tcp::endpoint> calledPeers(const lt::torrent_handle& handle)
{
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    std::vector<lt::tcp::endpoint> called;
    for (const lt::peer_info& peer : peers) {
        // A peer that called us did so from a port it does not listen on.
        if (peer.flags & lt::peer_info::outgoing_connection) {
            called.push_back(peer.ip);
        }
    }
    return called;
}

void resumeAndCallPeers(lt::torrent_handle handle, const std::vector<lt::tcp::endpoint>& peers)
{
    handle.clear_peers();
    handle.resume();
    for (const lt::tcp::endpoint& peer : peers) {
        handle.connect_peer(peer);
    }
    handle.force_reannounce();
    handle.force_dht_announce();
}
