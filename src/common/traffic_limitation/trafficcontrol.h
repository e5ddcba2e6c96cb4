#pragma once

#include "common/platform/singleapplication.h"
#include "common/traffic_limitation/socketreadinterceptor.h"

#include <memory>

class QNetworkReply;
class QObject;

namespace traffic_limitation {

// The traffic limiter keeps each plain download under its own limit (KiB/s) by pacing the reads of
// its current reply (see InterceptTimer): a download registers its reply with its interceptor,
// and every read notification of a reply goes through interceptReadNotification(), which delays
// only registered, limited replies. Everything else (HEAD requests, other managers) reads at once.

// The application's event hook, the base of the application object. The limiter needs no event
// of its own: it paces through the replies' public read buffers, so every event is delivered.
// Socket activations and queued calls are delivered inside a HeadReadWatch, which bounds the
// heads Qt's HTTP threads read; it also learns which HTTP thread a new request goes to.
class InterceptingApp : public platform::SingleApplication
{
    Q_OBJECT

public:
    InterceptingApp(const QString& id, int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Enters a download's reply with its interceptor (GUI thread). A repeat with an interceptor that
// is already registered costs nothing; the entry goes when the reply is destroyed.
void registerReceiver(QObject* reply, std::shared_ptr<ISocketReadInterceptor> interceptor);
// Removes the entry of a destroyed reply.
void eraseReceiver(QObject* obj);
// The interceptor registered for `reply`, or null. Safe on any thread.
std::shared_ptr<ISocketReadInterceptor> findReceiver(const QObject* reply);
// Runs `read` now, or when the interceptor registered for `reply` lets it.
void interceptReadNotification(QNetworkReply* reply, const ISocketReadInterceptor::Reader& read);
// Empties the registry (process exit).
void destroyReceiverMap();

} // namespace traffic_limitation
