#pragma once

#include "common/traffic_limitation/socketreadinterceptor.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace traffic_limitation {
class InterceptTimer;
} // namespace traffic_limitation

namespace download {

// Selects the downloader whose replies the traffic limiter paces.
struct speed_limitable_tag
{};

namespace detail {

template <typename LimitTag>
class DownloaderBase;

template <>
class DownloaderBase<speed_limitable_tag>
{
public:
    // The download's side of the traffic limiter. Shared with the limiter's registry, which may
    // hold it for an old reply after the downloader has moved on to a new one.
    class SocketReadInterceptorImpl : public traffic_limitation::ISocketReadInterceptor
    {
    public:
        bool intercept(QNetworkReply* reply, const Reader& read) override;
        // The reply was released: no more deliveries for it.
        void stop();

        // KiB/s; 0 or less means no limit. Written by the scheduler, read by the limiter.
        std::atomic<int> limit{0};
        // Whether the reply's data may be held back in its socket (not through a proxy).
        bool holdInSocket = true;
        // Paces the current reply while it is limited; a child of the reply.
        QPointer<traffic_limitation::InterceptTimer> timer;
    };

    DownloaderBase();

    // KiB/s, 0 or less for no limit.
    void setSpeedLimit(int kbs);
    int speedLimit() const;

protected:
    std::shared_ptr<SocketReadInterceptorImpl> interceptor;

    friend void resetInterceptor(DownloaderBase<speed_limitable_tag>& base);
};

// Gives the downloader a fresh interceptor with the same limit, so that the registry entry of a
// released reply no longer touches the next request.
void resetInterceptor(DownloaderBase<speed_limitable_tag>& base);

} // namespace detail
} // namespace download
