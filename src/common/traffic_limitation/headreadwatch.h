#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QEvent;
class QThread;

namespace traffic_limitation {

class WatchedConnection;

// Bounds the heads that Qt's HTTP threads read. Qt reads a head one byte per system call for as
// long as the socket has data, so a server that sends an endless header line keeps that thread in
// one loop for seconds a MiB, deaf to an abort, while the GUI thread waits for it whenever a
// manager goes (a finished download, quitting). The application's event hook (InterceptingApp)
// wraps every socket activation and queued call of an HTTP thread in one of these, on that
// thread. It works through Qt's public interfaces and the kernel's counts, on any Qt 5.15:
// - each connection is followed from its first event on, and again when Qt connects its socket
//   anew (WatchedConnection): a request that the server acknowledged starts an answer at what Qt
//   has taken by then, and the answer's head ends when Qt's HTTP reply says so (headerChanged(),
//   which Qt holds back for 401 and 407: there head and body together are held to the limit) on
//   the connection read during that delivery. What the server had acknowledged by then was that
//   answer's request, even when the acknowledgement came with the answer and no look saw it;
// - while a delivery runs, the watchdog (HeadWatchdog) follows the thread's connections whose
//   heads are open and cuts one whose head passes the limit; through TLS, where Qt takes records
//   ahead of what it decrypts, the check is made between deliveries, with room for the records.
// Where Qt's private objects may be read (QtPrivateHooks), it also learns which request each
// answer belongs to (QtHttpInternals), so that a cut names it and a request let go is cut alone.
// Cutting shuts the reading side of the connection: Qt meets the end of the stream and fails the
// request, or (a few times) sends it again. Whoever was named by setLimit() is told first, so
// that the download can say why. Connections through a proxy are not followed.
class HeadReadWatch
{
public:
    // Told on any thread, before the cut takes effect: a head of a connection of `httpThread`
    // was cut after `bytes` had come; `request` is Qt's thread delegate of the request, null when
    // it is not known.
    using CutHandler = void (*)(QThread* httpThread, const QObject* request, qint64 bytes);

    // Starts watching heads of more than `maxHeadBytes`. Called on the GUI thread before requests
    // start; the first call wins.
    static void setLimit(qint64 maxHeadBytes, CutHandler handler);

    // GUI thread, right after a request was handed to a network access manager: Qt's thread
    // delegate that carries it (only to be compared, and to be told its thread), null when none
    // was seen.
    static QObject* takeNewRequest();
    // The program let go of `request` of `httpThread` before its head came: its head is cut at
    // once (not told); with `lastWaiting`, no other request of the thread waits for a head, and
    // every head still being read there is cut.
    static void letGo(QThread* httpThread, const QObject* request, bool lastWaiting);

    // The application's event hook: `receiver` is about to move to another thread.
    static void noteThreadChange(QObject* receiver);
    // Watches the connections of this thread while `event` is delivered to `receiver`.
    HeadReadWatch(QObject* receiver, QEvent* event);
    ~HeadReadWatch();
    HeadReadWatch(const HeadReadWatch&) = delete;
    HeadReadWatch& operator=(const HeadReadWatch&) = delete;

private:
    bool m_active = false;
    int m_followToken = 0;
    QPointer<QObject> m_delegate;
    std::weak_ptr<WatchedConnection> m_outerCurrent;
};

} // namespace traffic_limitation
