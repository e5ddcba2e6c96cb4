/*
 * Checks the downloader applies to links and replies: which redirects to follow, which proxy a
 * manager would use, and how to read Content-Length, Content-Range and an HTML answer. Most return
 * -1, false or NoProxy for anything they cannot read.
 */
#include "common/download/detail/replychecks.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QUrl>

namespace download {
namespace detail {

bool isRedirectAllowed(const QUrl& from, const QUrl& to)
{
    const QString target = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty()) {
        return false;
    }
    if (target == QLatin1String("https")) {
        return true;
    }
    // Plain http is followed only from a link that was not https, so https never falls back to
    // http; any other scheme is refused.
    return target == QLatin1String("http") && from.scheme().toLower() != QLatin1String("https");
}

QNetworkProxy proxyFor(QNetworkAccessManager& manager, const QUrl& url)
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory* factory = manager.proxyFactory()) {
        proxies = factory->queryProxy(query);
    } else if (manager.proxy().type() != QNetworkProxy::DefaultProxy) {
        proxies.append(manager.proxy());
    } else {
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    }
    // An empty list or a DefaultProxy entry counts as no proxy, so usesProxy answers false for it.
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::DefaultProxy) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return proxies.first();
}

bool usesProxy(QNetworkAccessManager& manager, const QUrl& url)
{
    return proxyFor(manager, url).type() != QNetworkProxy::NoProxy;
}

qint64 contentLength(const QNetworkReply& reply)
{
    const QVariant header = reply.header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 length = header.toLongLong(&ok);
    return header.isValid() && ok && length >= 0 && length <= kMaxPlausibleLength ? length : -1;
}

bool hasRefusedLength(const QNetworkReply& reply)
{
    // Tells a header that was sent but rejected apart from one that is missing.
    return reply.header(QNetworkRequest::ContentLengthHeader).isValid() && contentLength(reply) < 0;
}

qint64 contentRangeStart(const QByteArray& contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.toLower().startsWith("bytes ")) {
        return -1;
    }
    const QByteArray range = value.mid(6).trimmed();
    const int dash = range.indexOf('-');
    if (dash <= 0) {
        return -1;
    }
    bool ok = false;
    const qint64 first = range.left(dash).toLongLong(&ok);
    return ok && first >= 0 ? first : -1;
}

qint64 contentRangeTotal(const QByteArray& contentRange)
{
    const QByteArray value = contentRange.trimmed();
    const int slash = value.lastIndexOf('/');
    if (!value.toLower().startsWith("bytes ") || slash < 0) {
        return -1;
    }
    bool ok = false;
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

bool isErrorPage(const QByteArray& contentType, bool hasContentDisposition)
{
    if (hasContentDisposition) {
        return false;
    }
    // "Text/HTML; charset=utf-8" counts as an error page.
    const QByteArray mime = contentType.split(';').first().trimmed().toLower();
    return mime == "text/html";
}

QString errorPageDescription(const QByteArray& firstBytes)
{
    QString text = QString::fromUtf8(firstBytes);
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    // A line feed at position 0 leaves the text whole.
    if (lineFeed > 0) {
        text.truncate(lineFeed);
    }
    return text;
}

} // namespace detail
} // namespace download
