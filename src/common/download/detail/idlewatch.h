#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Watches a reply for silence: one that brings nothing for the timeout is ended as if its
// connection had closed. Checked when due rather than restarted on every read, which would cost a
// timer call per chunk.
namespace download {
namespace detail {

class IdleWatch
{
public:
    // `onDue` runs when the timeout may have passed; it asks expireIfSilent.
    IdleWatch(int timeoutMs, std::function<void()> onDue);

    // A new reply: not expired, and silent from now.
    void start();
    void stop() { timer_.stop(); }
    // The reply brought data (or its head): the timeout counts from now.
    void noteActivity() { lastActivityMs_ = clock_.elapsed(); }
    // True, and expired from then on, when the silence has lasted the timeout; otherwise it waits
    // for the rest of it, or for a whole timeout while `hold` (a login prompt is open).
    bool expireIfSilent(bool hold);

    bool expired() const { return expired_; }
    qint64 idleMs() const { return clock_.elapsed() - lastActivityMs_; }
    int timeoutMs() const { return timeoutMs_; }

private:
    const int timeoutMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 lastActivityMs_ = 0;
    bool expired_ = false;
};

} // namespace detail
} // namespace download
