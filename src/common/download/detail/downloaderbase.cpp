/*
 * Links the speed-limited downloader to the traffic limiter. The limit lives in a shared
 * interceptor as an atomic, so the downloader and the limiter read and write it across threads.
 * intercept creates a pacing timer on the first limited read and stops it while no limit is set,
 * and resetInterceptor swaps in a fresh interceptor that keeps the limit.
 */
#include "common/download/detail/downloaderbase.h"

#include "common/traffic_limitation/intercepttimer.h"

namespace download {
namespace detail {

bool DownloaderBase<speed_limitable_tag>::SocketReadInterceptorImpl::intercept(QNetworkReply* reply,
                                                                               const Reader& read)
{
    const int kbs = limit.load();
    // With no limit the timer is stopped and false returned.
    if (kbs <= 0) {
        stop();
        return false;
    }
    if (!timer) {
        // A new timer is built when none exists yet or the QPointer went null because its parent
        // reply was deleted.
        timer = new traffic_limitation::InterceptTimer(reply, read, holdInSocket);
    }
    timer->notify(kbs);
    return true;
}

void DownloaderBase<speed_limitable_tag>::SocketReadInterceptorImpl::stop()
{
    if (timer) {
        timer->stop();
    }
    // Cleared even when the timer is already gone, so the next limited read builds a new one.
    timer = nullptr;
}

DownloaderBase<speed_limitable_tag>::DownloaderBase()
    : interceptor(std::make_shared<SocketReadInterceptorImpl>())
{}

void DownloaderBase<speed_limitable_tag>::setSpeedLimit(int kbs)
{
    interceptor->limit.exchange(kbs);
}

int DownloaderBase<speed_limitable_tag>::speedLimit() const
{
    return interceptor->limit.load();
}

void resetInterceptor(DownloaderBase<speed_limitable_tag>& base)
{
    auto fresh = std::make_shared<DownloaderBase<speed_limitable_tag>::SocketReadInterceptorImpl>();
    fresh->limit.store(base.interceptor->limit.load());
    base.interceptor = std::move(fresh);
}

} // namespace detail
} // namespace download
