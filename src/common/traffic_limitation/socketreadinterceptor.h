#pragma once

namespace traffic_limitation {

// One download's side of the traffic limiter, entered into the registry with the download's
// current reply. `registered` is touched on the GUI thread only.
class ISocketReadInterceptor
{
public:
    virtual ~ISocketReadInterceptor() = default;

    bool registered = false;
};

} // namespace traffic_limitation
