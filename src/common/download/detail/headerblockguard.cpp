#include "common/download/detail/headerblockguard.h"

#include "common/traffic_limitation/headreadwatch.h"
#include "common/traffic_limitation/qtprivatehooks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QMetaMethod>
#include <QMultiHash>
#include <QMutex>
#include <QNetworkReply>
#include <QSet>

#if DRAVIK_QT_PRIVATE_HOOKS
// The arguments of a queued call are only reachable through Qt's own event type, and the head of
// an answer that asks for credentials only through Qt's HTTP reply.
#include <QtCore/private/qobject_p.h>
#include <QtNetwork/private/qhttpnetworkreply_p.h>
#endif

namespace download {
namespace detail {
namespace {

using traffic_limitation::HeadReadWatch;
using traffic_limitation::QtPrivateHooks;

const QByteArray kHeaderListType = QByteArrayLiteral("QList<QPair<QByteArray,QByteArray> >");

// The private slots through which Qt's reply takes what its HTTP thread sends: the head it
// parsed (the header list is the first argument), and the requests for credentials, which the
// HTTP thread waits for.
struct ReplySlots
{
    int metaData = -1;
    int authentication = -1;
    int proxyAuthentication = -1;
    int error = -1;
};

ReplySlots slotsOf(const QMetaObject* type)
{
    ReplySlots found;
    for (int i = type->methodOffset(); i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        if (method.name() == "replyDownloadMetaData" &&
            method.parameterTypes().value(0) == kHeaderListType) {
            found.metaData = i;
        } else if (method.name() == "httpAuthenticationRequired") {
            found.authentication = i;
        } else if (method.name() == "proxyAuthenticationRequired") {
            found.proxyAuthentication = i;
        } else if (method.name() == "httpError") {
            found.error = i;
        }
    }
    return found;
}

// GUI thread only.
const ReplySlots& replySlots(const QMetaObject* type)
{
    static QHash<const QMetaObject*, ReplySlots> known;
    auto it = known.find(type);
    if (it == known.end()) {
        it = known.insert(type, slotsOf(type));
    }
    return it.value();
}

QSet<const QMetaObject*>& loggedKinds()
{
    static QSet<const QMetaObject*> kinds;
    return kinds;
}

// Whether Qt's calls to a reply of this kind can be judged before they are delivered; the log
// says so once per kind.
bool judgedBeforeQt(const QMetaObject* type)
{
    const bool hooks = QtPrivateHooks::usable();
    const bool before = hooks && replySlots(type).metaData >= 0;
    if (!loggedKinds().contains(type)) {
        loggedKinds().insert(type);
        if (before) {
            qDebug() << "HeaderBlockGuard: heads of" << type->className()
                     << "are judged before Qt takes them in (through the private objects of Qt"
                     << QtPrivateHooks::builtAgainst().constData() << ")";
        } else {
            qWarning().noquote() << "HeaderBlockGuard: heads of" << type->className()
                                 << "are judged once Qt has taken them in:"
                                 << (hooks ? QStringLiteral("it has no replyDownloadMetaData slot")
                                           : QtPrivateHooks::whyNot());
        }
    }
    return before;
}

// The guards by the HTTP thread of their reply, for heads cut there.
QMutex registryMutex;
QMultiHash<QThread*, HeaderBlockGuard*> registry;

// The lines of a head as they came, from the list a reply keeps: it merges the lines of one name
// into one, cookies with line feeds between them, other values with ", ".
HeaderBlockGuard::Headers asSent(const HeaderBlockGuard::Headers& merged)
{
    HeaderBlockGuard::Headers lines;
    for (const auto& header : merged) {
        // A value of its own with ", " in it counts as several lines: a few bytes more.
        const bool cookies = header.first.compare("set-cookie", Qt::CaseInsensitive) == 0;
        const QByteArray separator = cookies ? QByteArray("\n") : QByteArray(", ");
        for (int start = 0; start <= header.second.size();) {
            int end = header.second.indexOf(separator, start);
            if (end < 0) {
                end = header.second.size();
            }
            lines.append({header.first, header.second.mid(start, end - start)});
            start = end + separator.size();
        }
    }
    return lines;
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

#if DRAVIK_QT_PRIVATE_HOOKS
// The head of the answer that Qt's HTTP side asks credentials for. That thread waits for the
// answer meanwhile, so its reply holds still.
HeaderBlockGuard::Headers headOfAnswer(const QObject* httpSide)
{
    for (QObject* child : httpSide->children()) {
        if (qstrcmp(child->metaObject()->className(), "QHttpNetworkReply") == 0) {
            return static_cast<QHttpNetworkReplyPrivate*>(QObjectPrivate::get(child))->fields;
        }
    }
    return {};
}
#endif

} // namespace

HeaderBlockGuard::HeaderBlockGuard(QNetworkReply* reply, Refused refused)
    : QObject(reply), m_reply(reply), m_refused(std::move(refused))
{
    if (QObject* request = HeadReadWatch::takeNewRequest()) {
        m_request = request;
        m_httpThread = request->thread();
    } else if (reply->url().scheme().startsWith(QLatin1String("http"))) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            qWarning() << "HeaderBlockGuard: no HTTP thread seen for a request; a head cut there"
                          " shows as a closed connection";
        }
    }
    HeadReadWatch::setLimit(kMaxBytes, &HeaderBlockGuard::onHeadCut);
    m_beforeQt = judgedBeforeQt(reply->metaObject());
    if (m_beforeQt) {
        reply->installEventFilter(this);
    } else {
        connect(reply, &QNetworkReply::metaDataChanged, this, &HeaderBlockGuard::onMetaDataChanged);
    }
    // Before the downloader's own: a reply that a cut ended is refused, not failed.
    connect(reply, &QNetworkReply::errorOccurred, this, &HeaderBlockGuard::onReplyError);
    if (m_httpThread) {
        const QMutexLocker locker(&registryMutex);
        registry.insert(m_httpThread, this);
    }
}

HeaderBlockGuard::~HeaderBlockGuard()
{
    stopWaiting(true);
    if (m_httpThread) {
        const QMutexLocker locker(&registryMutex);
        registry.remove(m_httpThread, this);
    }
}

void HeaderBlockGuard::disarm(QNetworkReply* reply)
{
    const auto guards =
        reply->findChildren<HeaderBlockGuard*>(QString(), Qt::FindDirectChildrenOnly);
    for (HeaderBlockGuard* guard : guards) {
        guard->m_refused = nullptr;
        guard->stopWaiting(true);
    }
}

void HeaderBlockGuard::forgetLoggedKinds()
{
    loggedKinds().clear();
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
#if DRAVIK_QT_PRIVATE_HOOKS
    if (event->type() != QEvent::MetaCall) {
        return false;
    }
    const auto* call = static_cast<const QMetaCallEvent*>(event);
    const ReplySlots& calls = replySlots(watched->metaObject());
    const int id = call->id();
    if (call->sender() && (id == calls.metaData || id == calls.authentication ||
                           id == calls.proxyAuthentication || id == calls.error)) {
        m_httpSide = call->sender(); // a sender that may be gone by now: only compared
    }
    if (m_refusedOnce) {
        // Nothing more of Qt's HTTP side; the program's own calls (an abort) still go through.
        return call->sender() && call->sender() == m_httpSide;
    }
    if (id == calls.metaData && call->args() && call->args()[1]) {
        const QString why = refusal(*static_cast<const Headers*>(call->args()[1]));
        if (why.isEmpty()) {
            stopWaiting(false);
            return false;
        }
        refuse(why);
        return true;
    }
    if ((id == calls.authentication || id == calls.proxyAuthentication) && call->sender()) {
        // Its sender waits in the call. Dropped, the call leaves the credentials empty: Qt fails
        // the request, and nothing is asked of the user.
        const QString why = refusal(headOfAnswer(call->sender()));
        if (!why.isEmpty()) {
            refuse(why);
            return true;
        }
    }
#else
    Q_UNUSED(watched)
    Q_UNUSED(event)
#endif
    return false;
}

void HeaderBlockGuard::onMetaDataChanged()
{
    if (m_refusedOnce || !m_reply) {
        return;
    }
    stopWaiting(false);
    const QString why = refusal(asSent(m_reply->rawHeaderPairs()));
    if (!why.isEmpty()) {
        refuse(why);
    }
}

void HeaderBlockGuard::onReplyError()
{
    if (m_waitingForHead && m_cutAfter >= 0 && !m_refusedOnce) {
        refuse(
            tooLargeText(QCoreApplication::translate("ErrorMsg", "over %1 bytes").arg(m_cutAfter)));
    }
}

void HeaderBlockGuard::onHeadCut(QThread* httpThread, const QObject* request, qint64 bytes)
{
    const QMutexLocker locker(&registryMutex);
    QList<HeaderBlockGuard*> candidates;
    for (auto it = registry.constFind(httpThread); it != registry.cend() && it.key() == httpThread;
         ++it) {
        if (!request || it.value()->m_request == request) {
            candidates.append(it.value());
        }
    }
    for (HeaderBlockGuard* guard : qAsConst(candidates)) {
        // Posted before Qt's HTTP side learns of the cut, so it comes before the failure it
        // causes.
        const bool alone = candidates.size() == 1;
        QMetaObject::invokeMethod(
            guard, [guard, bytes, alone] { guard->noteCut(bytes, alone); }, Qt::QueuedConnection);
    }
}

void HeaderBlockGuard::noteCut(qint64 bytes, bool alone)
{
    if (!m_waitingForHead || m_refusedOnce) {
        return;
    }
    m_cutAfter = qMax(m_cutAfter, bytes);
    int waiting = 0;
    {
        const QMutexLocker locker(&registryMutex);
        for (auto it = registry.constFind(m_httpThread);
             it != registry.cend() && it.key() == m_httpThread; ++it) {
            waiting += it.value()->m_waitingForHead ? 1 : 0;
        }
    }
    // The cut one, unless another reply of the manager waits too: then the one that fails
    // without a head was.
    if (alone || waiting == 1) {
        onReplyError();
    }
}

void HeaderBlockGuard::refuse(const QString& description)
{
    if (m_refusedOnce) {
        return;
    }
    m_refusedOnce = true;
    stopWaiting(false);
    if (m_refused) {
        m_refused(description);
    }
}

void HeaderBlockGuard::stopWaiting(bool letGo)
{
    const bool wasWaiting = m_waitingForHead;
    m_waitingForHead = false;
    if (!letGo || !m_httpThread) {
        return;
    }
    bool lastWaiting = true;
    {
        const QMutexLocker locker(&registryMutex);
        for (auto it = registry.constFind(m_httpThread);
             it != registry.cend() && it.key() == m_httpThread; ++it) {
            lastWaiting = lastWaiting && !it.value()->m_waitingForHead;
        }
    }
    // A manager that goes would wait for what its connections still read of a head no one waits
    // for.
    HeadReadWatch::letGo(m_httpThread, wasWaiting ? m_request : nullptr, lastWaiting);
}

} // namespace detail
} // namespace download
