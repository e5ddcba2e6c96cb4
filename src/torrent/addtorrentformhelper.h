#pragma once

#include "common/utilities/notifyhelper.h"

#include <QPointer>

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

class TorrentsListener;
class TreeItem;

// Asks about a magnet link whose metadata has arrived, on the GUI thread: the network thread
// hands the question over and does not wait. Deletes itself when done.
class AddTorrentFormHelper : public NotifyHelper
{
    Q_OBJECT

public:
    AddTorrentFormHelper(TorrentsListener* listener, const lt::torrent_handle& handle,
                         bool resumeWhenAccepted, std::vector<lt::tcp::endpoint> peers);

    // A stored magnet re-added at start whose question was never answered (the program quit or
    // died while it was open): its item is still a magnet link, as taking the metadata makes it
    // a torrent file, yet its metadata file was kept when the question came. It waits paused and
    // is asked about again (unless the question was switched off meanwhile); accepted, it is
    // queued for the scheduler.
    static void askAgainIfUnanswered(TreeItem& item, const lt::torrent_handle& handle);

public slots:
    void slotNoParams() override;

private:
    QPointer<TorrentsListener> m_listener;
    lt::torrent_handle m_handle;
    bool m_resumeWhenAccepted;
    bool m_queueWhenAccepted = false;
    bool m_ask = true;
    std::vector<lt::tcp::endpoint> m_peers;
};
