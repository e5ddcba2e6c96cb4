#pragma once

#include "common/platform/singleapplication.h"
#include "common/traffic_limitation/socketreadinterceptor.h"

#include <memory>

class QObject;

namespace traffic_limitation {

// The application's event hook: every event passes through notify() before normal delivery,
// which is where the traffic limiter sits.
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
// Empties the registry (process exit).
void destroyReceiverMap();

} // namespace traffic_limitation
