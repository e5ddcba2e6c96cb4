/*
 * Keeps the registry that maps each download's reply to its interceptor, guarded by a read-write
 * lock, and the application's notify() hook. registerReceiver adds entries on the GUI thread and
 * ties their removal to the reply's destroyed() signal. interceptReadNotification looks a reply up
 * on any thread and lets its interceptor defer the read, or reads at once.
 */
#include "common/traffic_limitation/trafficcontrol.h"

#include "common/traffic_limitation/headreadwatch.h"
#include "common/utilities/assert.h"

#include <QEvent>
#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QReadWriteLock>

namespace traffic_limitation {
namespace {

using ReceiverMap = QHash<const QObject*, std::shared_ptr<ISocketReadInterceptor>>;

// Written on the GUI thread, read wherever a reply's traffic is paced.
QReadWriteLock receiverMapLock;
ReceiverMap receiverMap;

} // namespace

InterceptingApp::InterceptingApp(const QString& id, int& argc, char** argv)
    : platform::SingleApplication(id, argc, argv)
{}

bool InterceptingApp::notify(QObject* receiver, QEvent* event)
{
    // Only socket activations and queued calls get a watch. A thread change is passed on so that
    // the watch can follow an object that moves to another thread.
    if (event->type() != QEvent::SockAct && event->type() != QEvent::MetaCall) {
        if (event->type() == QEvent::ThreadChange) {
            HeadReadWatch::noteThreadChange(receiver);
        }
        return platform::SingleApplication::notify(receiver, event);
    }
    // The watch lives for the whole delivery below, so it sees both its start and its end.
    const HeadReadWatch watch(receiver, event);
    return platform::SingleApplication::notify(receiver, event);
}

void registerReceiver(QObject* reply, std::shared_ptr<ISocketReadInterceptor> interceptor)
{
    // An interceptor already registered, or a null argument, leaves the registry as it is.
    if (!interceptor || interceptor->registered || !reply) {
        return;
    }
    bool inserted = false;
    {
        QWriteLocker locker(&receiverMapLock);
        auto it = receiverMap.find(reply);
        // A reply entered again gets the new interceptor but no second destroyed() connection, so
        // its entry is removed once.
        if (it != receiverMap.end()) {
            it.value() = interceptor;
        } else {
            receiverMap.insert(reply, interceptor);
            inserted = true;
        }
    }
    if (inserted) {
        // Connected outside the lock; when the reply is destroyed, eraseReceiver takes the write
        // lock itself.
        QObject::connect(reply, &QObject::destroyed, &eraseReceiver);
    }
    interceptor->registered = true;
}

void eraseReceiver(QObject* obj)
{
    QWriteLocker locker(&receiverMapLock);
    const int erased = receiverMap.remove(obj);
    DRAVIK_ASSERT(1 == erased);
}

std::shared_ptr<ISocketReadInterceptor> findReceiver(const QObject* reply)
{
    QReadLocker locker(&receiverMapLock);
    // An absent reply yields an empty shared_ptr.
    return receiverMap.value(reply);
}

void interceptReadNotification(QNetworkReply* reply, const ISocketReadInterceptor::Reader& read)
{
    const std::shared_ptr<ISocketReadInterceptor> interceptor = findReceiver(reply);
    // No interceptor, or one that declines: everything there is read now (-1).
    if (!interceptor || !interceptor->intercept(reply, read)) {
        read(-1);
    }
}

void destroyReceiverMap()
{
    QWriteLocker locker(&receiverMapLock);
    receiverMap.clear();
}

} // namespace traffic_limitation
