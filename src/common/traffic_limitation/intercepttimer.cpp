/*
 * Paces one reply's reads: notify() asks the DeliverySchedule whether to deliver, deliver() reads
 * a bounded share through the reader and then either loops or starts a timer from the returned
 * wait, and timerEvent() resumes delivery.
 */
#include "common/traffic_limitation/intercepttimer.h"

#include "common/utilities/assert.h"

#include <QNetworkReply>
#include <QTimerEvent>

namespace traffic_limitation {

qint64 readBufferForLimit(int limitKbs)
{
    // Example: 100 KiB/s gives 25600 bytes; 1 KiB/s gives 256, raised to 512; above 16384 KiB/s
    // the 4 MiB cap holds.
    const qint64 quarterSecond = qint64(limitKbs) * 1024 / 4;
    return qBound<qint64>(512, quarterSecond, 4 * 1024 * 1024);
}

qint64 bytesForDelivery(qint64 available, int limitKbs, bool holdInSocket)
{
    const qint64 share = qMin(available, readBufferForLimit(limitKbs));
    if (holdInSocket) {
        return share;
    }
    // Example: 70 MiB buffered in an unheld reply at 100 KiB/s takes 6 MiB rather than 25600
    // bytes, bringing what stays in memory back to 64 MiB.
    return qMax(share, available - kMaxPacedInMemory);
}

InterceptTimer::InterceptTimer(QNetworkReply* reply, ISocketReadInterceptor::Reader read,
                               bool holdInSocket)
    : QObject(reply), m_reply(reply), m_read(std::move(read)), m_holdInSocket(holdInSocket)
{
    m_clock.start();
}

void InterceptTimer::notify(int limitKbs)
{
    if (m_stopped) {
        return;
    }
    if (m_schedule.onNotification(limitKbs, m_clock.elapsed()) ==
        DeliverySchedule::Action::Deliver) {
        deliver();
    }
}

void InterceptTimer::stop()
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (m_reply && m_holdInSocket) {
        m_reply->setReadBufferSize(kReadBufferForUnlimitedReplies);
    }
    deleteLater(); // may be called from inside deliver()
}

void InterceptTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(m_timerId);
    m_timerId = 0;
    m_schedule.onWaitEnded();
    deliver();
}

void InterceptTimer::deliver()
{
    for (;;) {
        if (m_stopped || !m_reply) {
            return;
        }
        applyReadBuffer();
        const qint64 pending =
            bytesForDelivery(m_reply->bytesAvailable(), m_schedule.limit(), m_holdInSocket);
        // The reader can stop this timer or destroy the reply, and with it this child, so
        // everything is checked again after it.
        const QPointer<InterceptTimer> self(this);
        m_read(pending);
        if (!self || m_stopped || !m_reply) {
            return;
        }
        const int wait = m_schedule.onDelivered(pending, m_clock.elapsed());
        if (wait < 0) {
            return; // idle until the next notification
        }
        if (wait > 0) {
            m_timerId = startTimer(wait);
            DRAVIK_ASSERT(m_timerId != 0);
            return;
        }
    }
}

void InterceptTimer::applyReadBuffer()
{
    const qint64 size = m_holdInSocket ? readBufferForLimit(m_schedule.limit()) : 0;
    // m_appliedBuffer starts at -1 so the first call always sets the size; for an unheld reply 0
    // lifts Qt's bound on the read buffer.
    if (size != m_appliedBuffer) {
        m_appliedBuffer = size;
        m_reply->setReadBufferSize(size);
    }
}

} // namespace traffic_limitation
