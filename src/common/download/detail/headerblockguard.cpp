#include "common/download/detail/headerblockguard.h"

#include <QEvent>
#include <QMetaMethod>
#include <QNetworkReply>

// The arguments of a queued call are only reachable through Qt's own event type.
#include <QtCore/private/qobject_p.h>

namespace download {
namespace detail {
namespace {

// Qt's reply takes the head its HTTP thread parsed through this private slot; the header list is
// its first argument.
const QByteArray kMetaDataSlot = QByteArrayLiteral("replyDownloadMetaData");
const QByteArray kHeaderListType = QByteArrayLiteral("QList<QPair<QByteArray,QByteArray> >");

} // namespace

HeaderBlockGuard::HeaderBlockGuard(QNetworkReply* reply, Refused refused)
    : QObject(reply), m_refused(std::move(refused))
{
    reply->installEventFilter(this);
}

void HeaderBlockGuard::disarm(QNetworkReply* reply)
{
    const auto guards =
        reply->findChildren<HeaderBlockGuard*>(QString(), Qt::FindDirectChildrenOnly);
    for (HeaderBlockGuard* guard : guards) {
        guard->m_refused = nullptr;
    }
}

qint64 HeaderBlockGuard::headBytes(const Headers& headers)
{
    qint64 bytes = 0;
    for (const auto& header : headers) {
        bytes += header.first.size() + header.second.size() + 4;
    }
    return bytes;
}

bool HeaderBlockGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MetaCall) {
        return false;
    }
    if (m_refusedOnce) {
        return true; // nothing of a refused reply reaches it any more
    }
    const auto* call = dynamic_cast<const QMetaCallEvent*>(event);
    if (!call || call->id() < 0 || call->id() >= watched->metaObject()->methodCount()) {
        return false;
    }
    const QMetaMethod method = watched->metaObject()->method(call->id());
    if (method.name() != kMetaDataSlot || method.parameterTypes().value(0) != kHeaderListType ||
        !call->args() || !call->args()[1]) {
        return false;
    }
    const auto& headers = *static_cast<const Headers*>(call->args()[1]);
    const qint64 bytes = headBytes(headers);
    if (headers.size() <= kMaxLines && bytes <= kMaxBytes) {
        return false;
    }
    m_refusedOnce = true;
    if (m_refused) {
        m_refused(headers.size(), bytes);
    }
    return true;
}

} // namespace detail
} // namespace download
