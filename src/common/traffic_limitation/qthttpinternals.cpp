/*
 * Finds, for a socket activation or a queued call on one of Qt's HTTP threads, the HTTP connection
 * channel behind it, the socket that channel reads and the request it serves now. channelFor turns
 * the event's receiver into a socket (notifier, then engine, then socket) or takes the channel
 * itself. channelOf keeps the channel found for a socket in a ChannelLink child, so that only the
 * first event, or one after the channel is gone, searches the socket's readyRead() receivers.
 * servedBy reads the channel's socket and its reply's parent. A build without the private hooks
 * always answers an empty Served.
 */
#include "common/traffic_limitation/qthttpinternals.h"

#include <QAbstractSocket>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>

#if DRAVIK_QT_PRIVATE_HOOKS
// Qt's HTTP connection channel and its current reply, read on the connection's own thread.
#include <QtCore/private/qobject_p.h>
#include <QtNetwork/private/qhttpnetworkconnectionchannel_p.h>
#include <QtNetwork/private/qhttpnetworkreply_p.h>
#endif

#include <atomic>

namespace traffic_limitation {

#if DRAVIK_QT_PRIVATE_HOOKS

// Kept with each socket seen (a child): the HTTP channel that reads it, if any.
class ChannelLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A QPointer goes null when the channel is destroyed, which makes channelOf search again
    // instead of using a dangling pointer.
    QPointer<QObject> channel;
};

namespace {

bool isChannel(const QObject* object)
{
    // Caches the channel's meta-object after the first class-name match, so later checks are one
    // pointer comparison. Every thread that matches stores the same static meta-object, so a race
    // only repeats the name comparison.
    static std::atomic<const QMetaObject*> channelType{nullptr};
    const QMetaObject* type = object->metaObject();
    if (type == channelType.load(std::memory_order_relaxed)) {
        return true;
    }
    if (qstrcmp(type->className(), "QHttpNetworkConnectionChannel") != 0) {
        return false;
    }
    channelType.store(type);
    return true;
}

// Qt's channel reads the socket it connects to: this one, or for TLS the encrypted socket that
// wraps it.
QObject* findChannel(QAbstractSocket* socket)
{
    // The socket itself first, then its parent, which for TLS is the encrypted socket whose
    // readyRead() the channel listens to.
    for (QObject* candidate : {static_cast<QObject*>(socket), socket->parent()}) {
        auto* device = qobject_cast<QAbstractSocket*>(candidate);
        if (!device) {
            continue;
        }
        const QObjectList receivers = QObjectPrivate::get(device)->receiverList("readyRead()");
        for (QObject* receiver : receivers) {
            // The channel must also read this very device, so a channel that merely listens to it
            // is not taken.
            if (isChannel(receiver) &&
                static_cast<QHttpNetworkConnectionChannel*>(receiver)->socket == device) {
                return receiver;
            }
        }
    }
    return nullptr;
}

QHttpNetworkConnectionChannel* channelOf(QAbstractSocket* socket)
{
    // Only a direct child counts, so links kept by child sockets are not found.
    auto* link = socket->findChild<ChannelLink*>(QString(), Qt::FindDirectChildrenOnly);
    // No link yet: one is made. A link whose channel was destroyed, or never found, is searched
    // again; a failed search leaves it null for the next event to retry.
    if (!link || !link->channel) {
        if (!link) {
            link = new ChannelLink(socket);
        }
        link->channel = findChannel(socket);
    }
    return static_cast<QHttpNetworkConnectionChannel*>(link->channel.data());
}

QHttpNetworkConnectionChannel* channelFor(QObject* receiver, QEvent* event)
{
    QAbstractSocket* socket = nullptr;
    if (event->type() == QEvent::SockAct) {
        // The notifier belongs to the socket engine, the engine to the socket.
        auto* notifier = qobject_cast<QSocketNotifier*>(receiver);
        // Exception notifiers are skipped. A notifier without a parent has no engine, and so no
        // socket.
        if (!notifier || notifier->type() == QSocketNotifier::Exception || !notifier->parent()) {
            return nullptr;
        }
        socket = qobject_cast<QAbstractSocket*>(notifier->parent()->parent());
    } else if (event->type() == QEvent::MetaCall) {
        // A call queued to the channel itself needs no search.
        if (isChannel(receiver)) {
            return static_cast<QHttpNetworkConnectionChannel*>(receiver);
        }
        socket = qobject_cast<QAbstractSocket*>(receiver);
    }
    return socket ? channelOf(socket) : nullptr;
}

} // namespace

QtHttpInternals::Served QtHttpInternals::servedBy(QObject* receiver, QEvent* event)
{
    Served served;
    QHttpNetworkConnectionChannel* channel = channelFor(receiver, event);
    // A channel without a socket serves nothing yet, so the result stays empty.
    if (!channel || !channel->socket) {
        return served;
    }
    served.socket = channel->socket;
    // The request is set only when the reply's parent is Qt's thread delegate; between requests,
    // or under any other parent, it stays null.
    QObject* delegate = channel->reply ? channel->reply->parent() : nullptr;
    if (delegate && qstrcmp(delegate->metaObject()->className(), "QHttpThreadDelegate") == 0) {
        served.request = delegate;
    }
    return served;
}

#else

QtHttpInternals::Served QtHttpInternals::servedBy(QObject*, QEvent*)
{
    return {};
}

#endif

} // namespace traffic_limitation

#if DRAVIK_QT_PRIVATE_HOOKS
#include "qthttpinternals.moc"
#endif
