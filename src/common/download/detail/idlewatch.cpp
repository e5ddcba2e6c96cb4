/*
 * Runs one single-shot timer that only wakes the owner's check; expireIfSilent compares the
 * silence since the last activity with the timeout and re-arms the timer for what remains.
 */
#include "common/download/detail/idlewatch.h"

namespace download {
namespace detail {

IdleWatch::IdleWatch(int timeoutMs, std::function<void()> onDue) : timeoutMs_(timeoutMs)
{
    clock_.start();
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, std::move(onDue));
}

void IdleWatch::start()
{
    expired_ = false;
    noteActivity();
    timer_.start(timeoutMs_);
}

bool IdleWatch::expireIfSilent(bool hold)
{
    const qint64 idle = idleMs();
    if (hold || idle < timeoutMs_) {
        // With a 30000 ms timeout and 12000 ms idle, the timer waits 18000 ms more.
        timer_.start(hold ? timeoutMs_ : int(timeoutMs_ - idle));
        return false;
    }
    expired_ = true;
    return true;
}

} // namespace detail
} // namespace download
