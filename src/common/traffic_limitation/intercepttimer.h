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

// Paces the reads of one limited reply on its DeliverySchedule, each delivery taking at most
// readBufferForLimit() bytes. With `holdInSocket`, the reply's read buffer is kept to that size
// too: Qt's HTTP thread reads the socket only while the buffer has room, so data the timer holds
// back waits in the socket and the sender slows down. (Qt's SOCKS5 layer reads its connection
// ahead on its own and stalls when the reply's buffer is held, so proxied replies are paced at
// the reads alone.) A child of the reply; lives on the GUI thread.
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
