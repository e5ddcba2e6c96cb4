/*
 * Destroying the record cuts its login connection and asserts that the connection was still live.
 */
#include "common/download/detail/signalcatchers.h"

#include "common/utilities/assert.h"

namespace download {
namespace detail {

AuthNeedLoginCatcher::~AuthNeedLoginCatcher()
{
    DRAVIK_ASSERT(QObject::disconnect(on_authNeedLogin_signal_));
}

} // namespace detail
} // namespace download
