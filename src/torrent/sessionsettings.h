#pragma once

#include <QByteArray>

#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <functional>

// The settings packs the program gives its libtorrent session: the first one, over the stored
// session state, and those for its listen sockets and its proxy. A test override applies over
// the program's own settings in the first pack; its "listen_interfaces" names the addresses to
// listen on, while the ports stay the program's. GUI thread only.
class SessionSettings
{
public:
    // The range an automatic listen port is taken from.
    static const int kAutoFirstPort = 6881;
    static const int kAutoLastPort = 6889;

    static void setOverride(std::function<void(lt::settings_pack&)> apply);

    // The stored state (bencoded; libtorrent's defaults when empty or undecodable) with the
    // program's settings, listening on `port`, or on the automatic range.
    static lt::session_params initialParams(const QByteArray& state, bool autoPort, int port);
    // Listening on the first free port of `first` to `last`.
    static lt::settings_pack listenPack(int first, int last);
    // The SOCKS5 proxy of the program's settings, or none.
    static lt::settings_pack proxyPack();
};
