#pragma once

#include <QtGlobal>

namespace download {
namespace detail {

// Turns a reply's received byte count into a rate at most once per 1001 ms. Times are
// milliseconds of a monotonic clock, so a change of the wall clock cannot fake a rate.
class SpeedMeter
{
public:
    void start(qint64 nowMs);
    // A new rate in bytes per second, or -1 when less than 1001 ms have passed since the last one.
    double sample(qint64 receivedBytes, qint64 nowMs);
    // The received count is counted from 0 again (a new reply).
    void resetBytes() { m_bytes = 0; }

    double bytesPerSecond() const { return m_bytesPerSecond; }

private:
    qint64 m_timeMs = 0;
    qint64 m_bytes = 0;
    double m_bytesPerSecond = 0;
};

} // namespace detail
} // namespace download
