#pragma once

#include <libtorrent/extensions.hpp>

#include <functional>
#include <memory>

// The session plugin through which the torrents listener learns of new torrents (with their
// download id), and sees every alert as it is posted, on libtorrent's network thread, for the few
// steps that must come before libtorrent's next one. Alerts are handled on the alert thread.
class TorrentsListenerExtension : public lt::plugin
{
public:
    using NewTorrent = std::function<void(const lt::torrent_handle&, lt::client_data_t)>;
    using AlertHandler = std::function<void(const lt::alert*)>;

    TorrentsListenerExtension(NewTorrent newTorrent, AlertHandler onAlert);

    lt::feature_flags_t implemented_features() override;
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& handle,
                                                    lt::client_data_t userData) override;
    void on_alert(const lt::alert* alert) override;

private:
    NewTorrent m_newTorrent;
    AlertHandler m_onAlert;
};
