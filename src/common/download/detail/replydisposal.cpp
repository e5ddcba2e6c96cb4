#include "common/download/detail/replydisposal.h"

#include <QNetworkReply>
#include <QTimer>

namespace download {
namespace detail {

namespace {

// Qt's reply may be on the stack when this runs; it goes once control is back in the event loop.
void abortAndDeleteLater(QNetworkReply* reply)
{
    QTimer::singleShot(0, reply, [reply] {
        if (!reply->isFinished() && reply->error() == QNetworkReply::NoError) {
            reply->abort();
        }
        reply->deleteLater();
    });
}

} // namespace

void ReplyDisposal::drop(QNetworkReply* reply)
{
    if (promptOpen()) {
        kept_.append(reply);
        return;
    }
    // A reply that reported an error ends by itself; aborting it would report a second one.
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        reply->abort();
    }
    reply->deleteLater();
}

void ReplyDisposal::dropKept()
{
    if (promptOpen()) {
        return;
    }
    for (const QPointer<QNetworkReply>& reply : qAsConst(kept_)) {
        if (reply) {
            abortAndDeleteLater(reply);
        }
    }
    kept_.clear();
}

} // namespace detail
} // namespace download
