#pragma once

#include "common/utilities/notifyhelper.h"

#include <QPointer>

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

class TorrentsListener;

// Asks about a magnet link whose metadata has arrived, on the GUI thread: the network thread
// hands the question over and does not wait. Deletes itself when done.
class AddTorrentFormHelper : public NotifyHelper
{
    Q_OBJECT

public:
    AddTorrentFormHelper(TorrentsListener* listener, const lt::torrent_handle& handle,
                         bool resumeWhenAccepted, std::vector<lt::tcp::endpoint> peers);

public slots:
    void slotNoParams() override;

private:
    QPointer<TorrentsListener> m_listener;
    lt::torrent_handle m_handle;
    bool m_resumeWhenAccepted;
    std::vector<lt::tcp::endpoint> m_peers;
};
