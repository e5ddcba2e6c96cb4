#pragma once

#include <QString>

#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>

class TreeItem;

// Loopback only, TCP only (uTP is a tenth as fast between two loopback peers), no DHT, LSD,
// UPnP or NAT-PMP.
void benchLoopbackSettings(lt::settings_pack& pack);

// A private HOME and XDG folders for the program's settings and data; call before QApplication.
QString setUpPrivateFolders();

// CPU seconds used by this process so far, all threads.
double processCpuSeconds();

// A small single-file torrent (file-<i>.bin) whose content lies complete in `content`, its
// metadata file in the torrents folder, and its paused item in the stored list under `list`
// (not yet appended).
struct StoredTorrent
{
    std::shared_ptr<const lt::torrent_info> info;
    QString hex;
    TreeItem* item = nullptr;
};
StoredTorrent storeSmallTorrent(TreeItem* list, const QString& content, int i);
