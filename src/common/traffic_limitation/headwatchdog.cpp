/*
 * Runs one detached thread that checks the connections HTTP threads are reading heads from, every
 * 5 ms or at once after wake(), and shuts any whose head passed its batch's limit or whose cut was
 * requested. follow() starts the thread on first use and registers a batch under a token;
 * unfollow() drops it.
 */
#include "common/traffic_limitation/headwatchdog.h"

#include "common/traffic_limitation/watchedconnection.h"

#include <QDebug>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace traffic_limitation {
namespace {

// A head of a sound size is read long before this.
constexpr std::chrono::milliseconds kCheckInterval{5};

} // namespace

HeadWatchdog& HeadWatchdog::instance()
{
    static HeadWatchdog* watchdog = new HeadWatchdog;
    return *watchdog;
}

int HeadWatchdog::follow(std::vector<Entry> entries, qint64 limit, Cut cut)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        std::thread([this] { run(); }).detach();
        m_started = true;
    }
    const int token = m_nextToken++;
    m_followed.push_back({token, std::move(entries), limit, cut});
    m_wake.notify_one();
    return token;
}

void HeadWatchdog::unfollow(int token)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_followed.begin(); it != m_followed.end(); ++it) {
        if (it->token == token) {
            // The checking loop holds this mutex through each round, so once unfollow returns no
            // round can still read these descriptors.
            for (const Entry& entry : it->entries) {
                ::close(entry.fd);
            }
            m_followed.erase(it);
            return;
        }
    }
}

void HeadWatchdog::wake()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = true;
    m_wake.notify_one();
}

void HeadWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_followed.empty(); });
        // Sleeps up to 5 ms but ends early on wake(); a wake() that came while nothing was
        // followed leaves m_woken set, so the first round after the next follow() runs at once.
        m_wake.wait_for(lock, kCheckInterval, [this] { return m_woken; });
        m_woken = false;
        for (const Followed& followed : m_followed) {
            for (const Entry& entry : followed.entries) {
                WatchedConnection& connection = *entry.connection;
                const qint64 taken = WatchedConnection::bytesTaken(entry.fd);
                // Read after the count: a head that ended within the limit has said so by now.
                if (!connection.headOpen()) {
                    continue;
                }
                // A requested cut comes before the limit check and needs no byte count; a negative
                // count skips only the limit check.
                if (connection.cutRequested() && connection.claimCut()) {
                    qDebug() << "HeadReadWatch: cut the head of a request that was let go";
                    WatchedConnection::shut(entry.fd);
                } else if (taken >= 0 && connection.headBytes(taken) > followed.limit &&
                           connection.claimCut()) {
                    followed.cut(connection, connection.headBytes(taken));
                    WatchedConnection::shut(entry.fd);
                }
            }
        }
    }
}

} // namespace traffic_limitation
