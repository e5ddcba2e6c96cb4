#pragma once

#include <QtGlobal>

#include <functional>

class QNetworkReply;

namespace traffic_limitation {

// One download's side of the traffic limiter, entered into the registry with the download's
// current reply. Everything but the download's limit is touched on the GUI thread only.
class ISocketReadInterceptor
{
public:
    // Reads at most `maxBytes` of the reply (all that is there when negative).
    using Reader = std::function<void(qint64 maxBytes)>;

    virtual ~ISocketReadInterceptor() = default;

    // A read notification of `reply`. True: the interceptor took it and calls `read` when the
    // limit allows; false: the caller reads now.
    virtual bool intercept(QNetworkReply* reply, const Reader& read) = 0;

    bool registered = false;
};

} // namespace traffic_limitation
