#include "common/download/detail/headerblockguard.h"

#include "common/traffic_limitation/headreadwatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QMetaMethod>
#include <QMutex>
#include <QNetworkReply>

// The arguments of a queued call are only reachable through Qt's own event type, and the counter
// that ties a reply to its HTTP side only through the reply's private part.
#include <QtCore/private/qobject_p.h>
#include <QtNetwork/private/qnetworkreplyhttpimpl_p.h>

#if QT_VERSION != QT_VERSION_CHECK(5, 15, 8)
#error "HeaderBlockGuard reads Qt 5.15.8's queued calls and HTTP reply: check them against this Qt"
#endif

namespace download {
namespace detail {
namespace {

// Qt's reply takes the head its HTTP thread parsed through this private slot; the header list is
// its first argument.
const QByteArray kMetaDataSlot = QByteArrayLiteral("replyDownloadMetaData");
const QByteArray kHeaderListType = QByteArrayLiteral("QList<QPair<QByteArray,QByteArray> >");

// The guards by the counter that Qt's HTTP side shares with their reply, for heads cut there.
QMutex registryMutex;
QHash<const QAtomicInt*, HeaderBlockGuard*> registry;

// The index of the slot in the reply's class, -1 when it has none.
int metaDataSlotOf(const QMetaObject* type)
{
    for (int i = type->methodOffset(); i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        if (method.name() == kMetaDataSlot && method.parameterTypes().value(0) == kHeaderListType) {
            return i;
        }
    }
    return -1;
}

int metaDataSlot(const QNetworkReply* reply)
{
    static const QMetaObject* known = nullptr;
    static int index = -1;
    if (known != reply->metaObject()) {
        known = reply->metaObject();
        index = metaDataSlotOf(known);
        static bool warned = false;
        if (index < 0 && !warned) {
            warned = true;
            qWarning() << "HeaderBlockGuard:" << known->className()
                       << "has no replyDownloadMetaData slot; heads are not bounded";
        }
    }
    return index;
}

const QAtomicInt* keyOf(QNetworkReply* reply)
{
    if (qstrcmp(reply->metaObject()->className(), "QNetworkReplyHttpImpl") != 0) {
        return nullptr;
    }
    return static_cast<QNetworkReplyHttpImplPrivate*>(QObjectPrivate::get(reply))
        ->pendingDownloadDataEmissions.data();
}

QString tooLargeText(const QString& size)
{
    return QCoreApplication::translate("ErrorMsg",
                                       "The server's answer has too large a head (%1; at most "
                                       "%2 lines, %3 bytes)")
        .arg(size)
        .arg(HeaderBlockGuard::kMaxLines)
        .arg(HeaderBlockGuard::kMaxBytes);
}

} // namespace

HeaderBlockGuard::HeaderBlockGuard(QNetworkReply* reply, Refused refused)
    : QObject(reply), m_refused(std::move(refused)), m_key(keyOf(reply))
{
    traffic_limitation::HeadReadWatch::setLimit(kMaxBytes, &HeaderBlockGuard::onHeadCut);
    metaDataSlot(reply);
    if (m_key) {
        const QMutexLocker locker(&registryMutex);
        registry.insert(m_key, this);
    }
    reply->installEventFilter(this);
}

HeaderBlockGuard::~HeaderBlockGuard()
{
    if (m_key) {
        const QMutexLocker locker(&registryMutex);
        if (registry.value(m_key) == this) {
            registry.remove(m_key);
        }
    }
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

QString HeaderBlockGuard::refusal(const Headers& headers)
{
    const qint64 bytes = headBytes(headers);
    if (headers.size() > kMaxLines || bytes > kMaxBytes) {
        return tooLargeText(QCoreApplication::translate("ErrorMsg", "%1 lines, %2 bytes")
                                .arg(headers.size())
                                .arg(bytes));
    }
    int cookies = 0;
    for (const auto& header : headers) {
        const qint64 lineBytes = header.first.size() + header.second.size() + 4;
        if (lineBytes > kMaxLineBytes) {
            return QCoreApplication::translate(
                       "ErrorMsg", "The server's answer has a header line of %1 bytes (at most %2)")
                .arg(lineBytes)
                .arg(kMaxLineBytes);
        }
        if (header.first.compare("set-cookie", Qt::CaseInsensitive) == 0) {
            ++cookies;
        }
    }
    if (cookies > kMaxCookieLines) {
        return QCoreApplication::translate("ErrorMsg",
                                           "The server's answer sets %1 cookies (at most %2)")
            .arg(cookies)
            .arg(kMaxCookieLines);
    }
    return QString();
}

bool HeaderBlockGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MetaCall) {
        return false;
    }
    const auto* call = static_cast<const QMetaCallEvent*>(event);
    if (m_refusedOnce) {
        // Nothing more of Qt's HTTP side; the program's own calls (an abort) still go through.
        return call->sender() && call->sender() == m_httpSide;
    }
    const int slot = metaDataSlot(static_cast<QNetworkReply*>(watched));
    if (slot < 0 || call->id() != slot || !call->args() || !call->args()[1]) {
        return false;
    }
    const QString why = refusal(*static_cast<const Headers*>(call->args()[1]));
    if (why.isEmpty()) {
        return false;
    }
    refuse(call->sender(), why);
    return true;
}

void HeaderBlockGuard::onHeadCut(const QAtomicInt* key, const QObject* httpSide, qint64 bytes)
{
    const QMutexLocker locker(&registryMutex);
    HeaderBlockGuard* guard = key ? registry.value(key) : nullptr;
    if (!guard) {
        return;
    }
    // Posted before Qt's HTTP side learns of the cut, so it comes before the failure it causes.
    QMetaObject::invokeMethod(
        guard,
        [guard, httpSide, bytes] {
            guard->refuse(
                httpSide,
                tooLargeText(QCoreApplication::translate("ErrorMsg", "over %1 bytes").arg(bytes)));
        },
        Qt::QueuedConnection);
}

void HeaderBlockGuard::refuse(const QObject* httpSide, const QString& description)
{
    if (m_refusedOnce) {
        return;
    }
    m_refusedOnce = true;
    m_httpSide = httpSide;
    if (m_refused) {
        m_refused(description);
    }
}

} // namespace detail
} // namespace download
