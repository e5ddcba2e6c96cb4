/*
 * Rates the bytes received between two samples over the milliseconds between them; start() sets
 * only the time.
 */
#include "common/download/detail/speedmeter.h"

namespace download {
namespace detail {

void SpeedMeter::start(qint64 nowMs)
{
    m_timeMs = nowMs;
}

double SpeedMeter::sample(qint64 receivedBytes, qint64 nowMs)
{
    const qint64 elapsed = nowMs - m_timeMs;
    if (elapsed < 1001) {
        return -1;
    }
    // For example, 2000000 more bytes over 2000 ms give 1000000 bytes per second.
    m_bytesPerSecond = double(receivedBytes - m_bytes) * 1000.0 / double(elapsed);
    m_bytes = receivedBytes;
    m_timeMs = nowMs;
    return m_bytesPerSecond;
}

} // namespace detail
} // namespace download
