#pragma once

#include <libtorrent/alert.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace libtorrent {
class session;
}

// Takes libtorrent's alerts off its queue on a thread of the program's and hands each to the
// handler, once and in the order posted, so that nothing the program does with an alert (status
// reads, file writes, signals) runs on libtorrent's network thread. The notify function libtorrent
// calls on its network thread as the queue stops being empty only wakes this thread.
//
// The alerts of one pop stay libtorrent's and valid until the next pop, which only this thread
// makes.
class AlertThread
{
public:
    using Handler = std::function<void(const lt::alert*)>;

    AlertThread(lt::session& session, Handler handler);
    ~AlertThread();

    AlertThread(const AlertThread&) = delete;
    AlertThread& operator=(const AlertThread&) = delete;

    // Hands on what is queued now, then ends the thread; no alert is handled afterwards. The
    // session must outlive this call.
    void stop();

private:
    void wake();
    void run();

    lt::session& m_session;
    Handler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_pending = true; // alerts posted before the notify function was set are popped too
    bool m_stopping = false;
    std::thread m_thread;
};
