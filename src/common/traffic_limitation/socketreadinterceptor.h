#pragma once

#include <functional>

class QNetworkReply;

namespace traffic_limitation {

// One download's side of the traffic limiter, entered into the registry with the download's
// current reply. Everything but the download's limit is touched on the GUI thread only.
class ISocketReadInterceptor
{
public:
    using Reader = std::function<void()>;

    virtual ~ISocketReadInterceptor() = default;

    // A read notification of `reply`. True: the interceptor took it and calls `read` when the
    // limit allows; false: the caller reads now.
    virtual bool intercept(QNetworkReply* reply, const Reader& read) = 0;

    bool registered = false;
};

} // namespace traffic_limitation
