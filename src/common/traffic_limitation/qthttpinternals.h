#pragma once

class QAbstractSocket;
class QEvent;
class QObject;

namespace traffic_limitation {

// Reads Qt's private HTTP objects where that is safe (QtPrivateHooks::usable()): which of Qt's
// HTTP requests an event of an HTTP thread serves, and through which socket. Qt reads a reply on
// its socket's read notifications, but also in calls it queues to the socket or to its HTTP
// channel, and only the channel knows its socket and its current request. On the connection's
// thread only.
class QtHttpInternals
{
public:
    struct Served
    {
        QAbstractSocket* socket = nullptr; // the channel's socket (for TLS the encrypted one)
        const QObject* request = nullptr;  // the request's thread delegate, null between requests
    };

    static Served servedBy(QObject* receiver, QEvent* event);
};

} // namespace traffic_limitation
