#include "common/download/detail/downloaderbase.h"

namespace download {
namespace detail {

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
