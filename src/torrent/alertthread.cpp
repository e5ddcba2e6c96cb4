/*
 * Runs one worker thread that sleeps on a condition variable until the session's notify callback
 * or stop sets the pending flag, then pops every queued alert and passes each to the handler. The
 * mutex guards only the two flags: the pop and the handler calls run outside it. Stop swaps in an
 * empty notify, sets both flags and joins after one last pop.
 */
#include "torrent/alertthread.h"

#include <QDebug>

#include <libtorrent/session.hpp>

#include <exception>
#include <pthread.h>
#include <vector>

AlertThread::AlertThread(lt::session& session, Handler handler)
    : m_session(session), m_handler(std::move(handler))
{
    // The thread starts before the notify is set; since m_pending starts true, its first wait
    // returns at once and alerts already queued are popped.
    m_thread = std::thread([this] { run(); });
    m_session.set_alert_notify([this] { wake(); });
}

AlertThread::~AlertThread()
{
    stop();
}

void AlertThread::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    // From here on, the network thread stops calling wake on an object that is being torn down.
    m_session.set_alert_notify([] {});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Setting pending too lets the wait return even when no alert came, so the loop makes its
        // final pop.
        m_pending = true;
    }
    m_woken.notify_one();
    m_thread.join();
}

void AlertThread::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
    }
    m_woken.notify_one();
}

void AlertThread::run()
{
    pthread_setname_np(pthread_self(), "alerts");
    std::vector<lt::alert*> alerts;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate absorbs spurious wakeups, and several notifications before one wait
            // fold into a single pop.
            m_woken.wait(lock, [this] { return m_pending; });
            m_pending = false;
            stopping = m_stopping;
        }
        // libtorrent notifies only as its queue stops being empty: everything in it is taken.
        m_session.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            // An exception is caught per alert, so one failing handler neither skips the rest nor
            // ends the thread.
            try {
                m_handler(alert);
            } catch (const std::exception& e) {
                qWarning() << "AlertThread: an alert handler failed:" << e.what();
            }
        }
        // Checked only after the pop, so alerts queued before stop are still handled.
        if (stopping) {
            return;
        }
    }
}
