#pragma once

#include "common/traffic_limitation/deliveryschedule.h"
#include "common/traffic_limitation/socketreadinterceptor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace traffic_limitation {

// How much a limited reply may hold before Qt stops reading its socket: about a quarter second
// of the limit, so that the operating system's flow control holds the sender back.
qint64 readBufferForLimit(int limitKbs);

// How much an unlimited reply may hold. Unbounded, Qt's HTTP thread reads ahead of the writes
// whenever the GUI thread is slow (a busy machine), holding the difference in memory. Half a
// MiB (measured) keeps the hand-overs between the two threads few without holding much.
constexpr qint64 kReadBufferForUnlimitedReplies = 512 * 1024;

// The most a proxied reply keeps in memory while its reads are paced. Qt's SOCKS5 layer takes
// the transfer in as fast as it comes whatever we read, so beyond this the pacing would only
// trade the user's memory for a displayed speed: the excess is written out at once.
constexpr qint64 kMaxPacedInMemory = 64 * 1024 * 1024;

// The bytes one delivery takes: at most a period's share, and for a reply that is not held in
// its socket whatever lies beyond kMaxPacedInMemory.
qint64 bytesForDelivery(qint64 available, int limitKbs, bool holdInSocket);

// Paces the reads of one limited reply on its DeliverySchedule, each delivery taking at most
// readBufferForLimit() bytes. With `holdInSocket`, the reply's read buffer is kept to that size
// too: Qt's HTTP thread reads the socket only while the buffer has room, so data the timer holds
// back waits in the socket and the sender slows down. (Qt's SOCKS5 layer reads its connection
// ahead on its own and stalls when the reply's buffer is held, so proxied replies are paced at
// the reads alone, up to kMaxPacedInMemory.) A child of the reply; lives on the GUI thread.
class InterceptTimer : public QObject
{
    Q_OBJECT

public:
    InterceptTimer(QNetworkReply* reply, ISocketReadInterceptor::Reader read, bool holdInSocket);

    // Data has arrived; `limitKbs` is the download's current limit (greater than 0).
    void notify(int limitKbs);
    // No more deliveries: the reply reads freely again, and this object goes.
    void stop();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void deliver();
    void applyReadBuffer();

    QPointer<QNetworkReply> m_reply;
    ISocketReadInterceptor::Reader m_read;
    DeliverySchedule m_schedule;
    QElapsedTimer m_clock;
    int m_timerId = 0;
    qint64 m_appliedBuffer = -1;
    bool m_holdInSocket;
    bool m_stopped = false;
};

} // namespace traffic_limitation
