#pragma once

#include <QtGlobal>

class QAtomicInt;
class QEvent;
class QObject;

namespace traffic_limitation {

struct WatchedDelivery;

// Bounds the heads that Qt's HTTP threads read. Qt reads a head one byte per system call for as
// long as the socket has data, so a server that sends an endless header line keeps that thread in
// one loop for seconds a MiB, deaf to an abort, while the GUI thread waits for it whenever a
// manager goes (a finished download, quitting). The application's event hook (InterceptingApp)
// wraps each event of an HTTP connection in one of these, on the connection's thread:
// - a head already past the limit is cut at once (through TLS, where Qt reads only what has been
//   decrypted, this check between deliveries is all);
// - while Qt reads a head within the delivery, a thread of our own follows how much of the
//   connection Qt has taken (the kernel's count of received bytes less those still queued), and
//   cuts it when the head passes the limit before Qt has found its end. Qt reads an answer of 401
//   or 407 whole before it asks for credentials, without telling of its head: there head and
//   body together are held to the limit.
// Cutting shuts the reading side of the connection: Qt takes what is queued, meets the end of the
// stream and fails the request. Whoever was named by setLimit() is told first, so that the
// download can say why. Connections through a proxy are not watched.
class HeadReadWatch
{
public:
    // Told on the watch's thread or the connection's, before the cut takes effect. `key` is the
    // counter that Qt's HTTP side shares with its public reply; `httpSide` sends the reply its
    // queued calls; `bytes` is how much of the head had come.
    using CutHandler = void (*)(const QAtomicInt* key, const QObject* httpSide, qint64 bytes);

    // Starts watching heads of more than `maxHeadBytes`. Called on the GUI thread before requests
    // start; the first call wins.
    static void setLimit(qint64 maxHeadBytes, CutHandler handler);

    // `receiver` is about to get `event`: watched until this object goes when it serves an HTTP
    // connection whose reply is reading its head (a socket activation, or a call Qt queued to the
    // connection).
    HeadReadWatch(QObject* receiver, QEvent* event);
    ~HeadReadWatch();
    HeadReadWatch(const HeadReadWatch&) = delete;
    HeadReadWatch& operator=(const HeadReadWatch&) = delete;

private:
    WatchedDelivery* m_delivery = nullptr;
};

} // namespace traffic_limitation
