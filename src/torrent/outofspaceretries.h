#pragma once

#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <vector>

// The torrents that stopped writing for want of space (the listener's outOfSpace). Each is tried
// again after 5 s, then after twice as long each time, at most a minute, until it writes again,
// or the user re-adds or removes it; the item then leaves its error as a torrent that starts.
// GUI thread only.
class OutOfSpaceRetries : public QObject
{
    Q_OBJECT

public:
    // `handleFor` gives the torrent a download id has now in the session.
    explicit OutOfSpaceRetries(std::function<lt::torrent_handle(int)> handleFor);

    // The torrent has left the session.
    void forget(int id);

private slots:
    void onOutOfSpace(int id, const std::vector<lt::tcp::endpoint>& peers);
    void retry();

private:
    struct Retry
    {
        lt::torrent_handle handle;
        int delayMs = 0;
        QDeadlineTimer due;
        // Its pieces when it was last tried: more of them, and it writes again.
        int piecesAtTry = -1;
        std::vector<lt::tcp::endpoint> peers;
    };

    std::function<lt::torrent_handle(int)> m_handleFor;
    QMap<int, Retry> m_retries;
    QTimer m_timer;
};
