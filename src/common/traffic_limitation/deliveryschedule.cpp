/*
 * Decides, for one limited download, whether data that has arrived is taken now, dropped until a
 * running wait ends, or left idle. The caller passes times from one monotonic clock and calls
 * onWaitEnded after each wait that onDelivered returned.
 */
#include "common/traffic_limitation/deliveryschedule.h"

namespace traffic_limitation {

DeliverySchedule::Action DeliverySchedule::onNotification(int limitKbs, qint64 nowMs)
{
    if (limitKbs <= 0) {
        m_state = State::Fresh;
        m_carry = 0;
        return Action::Unlimited;
    }
    m_limit = limitKbs;
    switch (m_state) {
    case State::Fresh:
        m_lastDeliveryMs = nowMs;
        m_carry = 0;
        m_state = State::Delivering;
        return Action::Deliver;
    case State::Idle:
        m_state = State::Delivering;
        return Action::Deliver;
    case State::Delivering:
    case State::Waiting:
        break;
    }
    return Action::Drop;
}

int DeliverySchedule::onDelivered(qint64 pendingBytes, qint64 nowMs)
{
    if (pendingBytes == 0) {
        m_state = State::Idle;
        return -1;
    }
    const qint64 elapsed = nowMs - m_lastDeliveryMs;
    m_lastDeliveryMs = nowMs;
    // Example: 51200 bytes at 100 KiB/s are due over 51200*1000/100/1024 = 500 ms; 200 ms after
    // the previous delivery the carry grows by 300, so the wait is 300 ms.
    const qint64 due = pendingBytes * 1000 / m_limit / 1024;
    m_carry += static_cast<qint32>(due - elapsed);
    if (m_carry < 0) {
        m_carry = 0;
        m_state = State::Delivering;
        return 0;
    }
    if (m_carry > kMaxWaitMs) {
        m_carry = kMaxWaitMs;
    }
    m_state = State::Waiting;
    return m_carry;
}

void DeliverySchedule::onWaitEnded()
{
    m_state = State::Delivering;
}

} // namespace traffic_limitation
