#pragma once

#include <QString>

#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <vector>

class TreeItem;

// Loopback only, TCP only (uTP is a tenth as fast between two loopback peers), no DHT, LSD,
// UPnP or NAT-PMP.
void benchLoopbackSettings(lt::settings_pack& pack);

// HOME and the XDG folders for the program's settings and data below `folder`, and the offscreen
// platform; call before QApplication.
void usePrivateFolders(const QString& folder);

// usePrivateFolders() in a new folder below the temporary one, which the caller removes.
QString setUpPrivateFolders();

// Qt's messages reach stderr, all but the debug ones.
void showMessagesButDebug();

double median(std::vector<double> values);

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
