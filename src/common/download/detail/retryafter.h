#pragma once

#include <QByteArray>
#include <QDateTime>

namespace download {
namespace detail {

// A server may name a wait of any length: a download waits an hour at most before it asks again.
constexpr int kMaxRetryAfterSeconds = 3600;

// The wait in seconds that a "Retry-After" value asks for, from 0 to kMaxRetryAfterSeconds, or -1
// when it names none that can be read. The value is delta-seconds or an HTTP date; a date counts
// from the answer's own "Date" when that can be read (the two clocks may differ), else from `now`.
int retryAfterSeconds(const QByteArray& retryAfter, const QByteArray& serverDate,
                      const QDateTime& now);

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), in UTC; invalid when
// the text is none.
QDateTime httpDate(const QByteArray& text);

} // namespace detail
} // namespace download
