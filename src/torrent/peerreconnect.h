#pragma once

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

// A pause disconnects a torrent's peers, and libtorrent may then wait its reconnect minute before
// it calls them again (seen with peers a tracker hands out again). So the peers a torrent called
// itself are noted before it is paused, and its resume forgets libtorrent's list of peers, calls
// the noted ones at once and asks the trackers and the DHT for the others.
std::vector<lt::tcp::endpoint> calledPeers(const lt::torrent_handle& handle);
void resumeAndCallPeers(lt::torrent_handle handle, const std::vector<lt::tcp::endpoint>& peers);
