#include "torrent/sessionsettings.h"

#include "common/utilities/settings.h"

#include <QString>
#include <QStringList>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_handle.hpp>

#include <algorithm>

namespace {

const int kAlertQueueSize = 10000;
// The kernel's default socket buffers (about 200 KiB) overflow on a fast link: the uTP packets of
// a few fast peers are dropped as they arrive and uTP's congestion control backs off at each
// loss, so a local transfer ran at a fifth of what the same peers send over TCP. The kernel
// caps the size (net.core.rmem_max, wmem_max) and spends the memory only on what is queued.
const int kSocketBufferBytes = 4 << 20;
// libtorrent ticks each torrent every second until it has been idle (no peer, no transfer) for
// this long. Its default, 60 s, gives a torrent that libtorrent queues a fair start; the program
// queues none through libtorrent, so with thousands of stored torrents the first minute after
// start-up went on ticking torrents that have nothing to do. A peer that connects brings the
// ticks back at once.
const int kSecondsUntilIdle = 5;
const char kDhtRouters[] = "router.bittorrent.com:6881,router.utorrent.com:6881,"
                           "dht.transmissionbt.com:6881,dht.aelitis.com:6881";

std::function<void(lt::settings_pack&)>& settingsOverride()
{
    static std::function<void(lt::settings_pack&)> apply;
    return apply;
}

// The addresses to listen on; a test override of "listen_interfaces" names its own.
QStringList& listenAddresses()
{
    static QStringList addresses = {QStringLiteral("0.0.0.0"), QStringLiteral("[::]")};
    return addresses;
}

} // namespace

void SessionSettings::setOverride(std::function<void(lt::settings_pack&)> apply)
{
    settingsOverride() = std::move(apply);
    listenAddresses() = QStringList{QStringLiteral("0.0.0.0"), QStringLiteral("[::]")};
    if (!settingsOverride()) {
        return;
    }
    lt::settings_pack probe;
    settingsOverride()(probe);
    if (!probe.has_val(lt::settings_pack::listen_interfaces)) {
        return;
    }
    QStringList addresses;
    const QStringList entries =
        QString::fromStdString(probe.get_str(lt::settings_pack::listen_interfaces))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        addresses << entry.left(colon).trimmed();
    }
    if (!addresses.isEmpty()) {
        listenAddresses() = addresses;
    }
}

lt::session_params SessionSettings::initialParams(const QByteArray& state, bool autoPort, int port)
{
    lt::session_params params;

    // A stored state that is empty or does not decode leaves libtorrent's defaults.
    if (!state.isEmpty()) {
        lt::error_code ec;
        int errorPosition = 0;
        const lt::bdecode_node node =
            lt::bdecode({state.constData(), state.size()}, ec, &errorPosition, 1000, 1000000);
        if (!ec && node.type() != lt::bdecode_node::none_t) {
            params = lt::read_session_params(node, lt::session_handle::save_state_flags_t::all());
        }
    }

    lt::settings_pack& pack = params.settings;
    pack.set_str(lt::settings_pack::peer_fingerprint,
                 lt::generate_fingerprint("KQ", DRAVIK_VERSION_MAJOR, DRAVIK_VERSION_MINOR,
                                          DRAVIK_VERSION_PATCH, DRAVIK_VERSION_TWEAK));
    pack.set_str(lt::settings_pack::user_agent, "Dravik " DRAVIK_VERSION);
    pack.set_int(lt::settings_pack::alert_queue_size, kAlertQueueSize);
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, kSocketBufferBytes);
    pack.set_int(lt::settings_pack::send_socket_buffer_size, kSocketBufferBytes);
    pack.set_int(lt::settings_pack::auto_manage_startup, kSecondsUntilIdle);
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, kDhtRouters);
    // The session opens its listen sockets as it is built: give it the configured port now.
    QStringList interfaces;
    for (const QString& address : qAsConst(listenAddresses())) {
        interfaces << address + QLatin1Char(':') +
                          QString::number(autoPort ? kAutoFirstPort : port);
    }
    pack.set_str(lt::settings_pack::listen_interfaces,
                 interfaces.join(QLatin1Char(',')).toStdString());
    pack.set_int(lt::settings_pack::max_retry_port_bind,
                 autoPort ? kAutoLastPort - kAutoFirstPort : 0);
    if (settingsOverride()) {
        settingsOverride()(pack);
        // The port stays the program's own; only the addresses come from the override.
        pack.set_str(lt::settings_pack::listen_interfaces,
                     interfaces.join(QLatin1Char(',')).toStdString());
    }
    return params;
}

lt::settings_pack SessionSettings::listenPack(int first, int last)
{
    QStringList interfaces;
    for (const QString& address : qAsConst(listenAddresses())) {
        interfaces << address + QLatin1Char(':') + QString::number(first);
    }
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces,
                 interfaces.join(QLatin1Char(',')).toStdString());
    pack.set_int(lt::settings_pack::max_retry_port_bind, std::max(0, last - first));
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    return pack;
}

lt::settings_pack SessionSettings::proxyPack()
{
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::proxy_type, lt::settings_pack::none);
    pack.set_str(lt::settings_pack::proxy_hostname, std::string());
    pack.set_int(lt::settings_pack::proxy_port, 0);
    pack.set_bool(lt::settings_pack::proxy_hostnames, true);
    pack.set_bool(lt::settings_pack::proxy_peer_connections, true);
    pack.set_bool(lt::settings_pack::proxy_tracker_connections, true);
    if (utilities::readSetting(utilities::Setting::UseProxy).toBool()) {
        pack.set_int(lt::settings_pack::proxy_type, lt::settings_pack::socks5);
        pack.set_str(lt::settings_pack::proxy_hostname,
                     utilities::readSetting(utilities::Setting::ProxyAddress)
                         .toString()
                         .toUtf8()
                         .toStdString());
        pack.set_int(lt::settings_pack::proxy_port,
                     int(utilities::readSetting(utilities::Setting::ProxyPort).toUInt() & 0xFFFF));
    }
    return pack;
}
