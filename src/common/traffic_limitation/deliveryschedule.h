#pragma once

#include <QtGlobal>

namespace traffic_limitation {

// When a limited download may next take the data that has arrived for it. Pure bookkeeping on
// milliseconds of a monotonic clock, so that it can be driven by a table of cases:
// - the first notification (and the first after an idle spell) is delivered at once;
// - a notification that comes while a wait runs is dropped: the data stays buffered and is taken
//   when the wait ends;
// - after a delivery of n bytes at L KiB/s the next one waits n*1000/L/1024 ms less the time
//   since the previous delivery, accumulated in `carry` so that late timers are made up for; a
//   negative carry means the bytes were due already (deliver again at once), and no wait is
//   longer than 5000 ms;
// - a delivery that found nothing pending leaves the schedule idle;
// - a new limit counts from the next delivery on; a limit of 0 or less means no pacing.
class DeliverySchedule
{
public:
    enum class Action
    {
        Deliver,   // take the data now
        Drop,      // a wait runs; the data is taken when it ends
        Unlimited, // no pacing: take the data now and forget the schedule
    };

    static constexpr int kMaxWaitMs = 5000;

    Action onNotification(int limitKbs, qint64 nowMs);
    // A delivery took `pendingBytes` at `nowMs`: the wait in ms until the next one, 0 for at once,
    // -1 for idle (nothing was pending).
    int onDelivered(qint64 pendingBytes, qint64 nowMs);
    // The wait has ended: the caller delivers.
    void onWaitEnded();

    int carry() const { return m_carry; }
    int limit() const { return m_limit; }
    bool isWaiting() const { return m_state == State::Waiting; }
    bool isIdle() const { return m_state == State::Idle; }

private:
    enum class State
    {
        Fresh,
        Delivering,
        Waiting,
        Idle,
    };

    State m_state = State::Fresh;
    int m_limit = 0;
    qint64 m_lastDeliveryMs = 0;
    qint32 m_carry = 0;
};

} // namespace traffic_limitation
