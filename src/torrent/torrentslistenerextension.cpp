/*
 * Forwards libtorrent's plugin hooks to the two callbacks it is built with: each new torrent with
 * its client data, and each alert as it is posted. It adds no per-torrent plugin.
 */
#include "torrent/torrentslistenerextension.h"

TorrentsListenerExtension::TorrentsListenerExtension(NewTorrent newTorrent, AlertHandler onAlert)
    : m_newTorrent(std::move(newTorrent)), m_onAlert(std::move(onAlert))
{}

lt::feature_flags_t TorrentsListenerExtension::implemented_features()
{
    return lt::plugin::alert_feature;
}

std::shared_ptr<lt::torrent_plugin>
TorrentsListenerExtension::new_torrent(const lt::torrent_handle& handle, lt::client_data_t userData)
{
    m_newTorrent(handle, userData);
    return nullptr;
}

void TorrentsListenerExtension::on_alert(const lt::alert* alert)
{
    m_onAlert(alert);
}
