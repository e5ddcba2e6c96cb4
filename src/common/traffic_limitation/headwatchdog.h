#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace traffic_limitation {

class WatchedConnection;

// A thread of our own that follows, every few ms, the connections whose heads Qt is reading
// while one of its HTTP threads is inside a delivery: Qt reads a head one byte per system call
// for as long as the socket has data, deaf to anything else, so only another thread can stop it.
// Never destroyed: its thread may be waiting when the process ends.
class HeadWatchdog
{
public:
    // Told on the watchdog's thread when a head passed the limit, with the bytes of it that had
    // come, just before the connection is shut.
    using Cut = void (*)(WatchedConnection& connection, qint64 headBytes);

    struct Entry
    {
        std::shared_ptr<WatchedConnection> connection;
        int fd; // a duplicate of Qt's descriptor, closed by the watchdog
    };

    static HeadWatchdog& instance();

    // Follows `entries` until unfollow() with the returned token: a head over `limit` that has
    // not ended is cut and told, one whose cut was requested is cut.
    int follow(std::vector<Entry> entries, qint64 limit, Cut cut);
    // Once this returns, the watchdog no longer touches what follow() gave it.
    void unfollow(int token);
    // A cut was requested: look now rather than at the next check.
    void wake();

private:
    struct Followed
    {
        int token;
        std::vector<Entry> entries;
        qint64 limit;
        Cut cut;
    };

    HeadWatchdog() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Followed> m_followed;
    int m_nextToken = 1;
    bool m_started = false;
    bool m_woken = false;
};

} // namespace traffic_limitation
