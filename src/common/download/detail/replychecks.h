#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// The small judgements the downloader makes on a reply, kept pure so that they can be tested
// without a server.
namespace download {
namespace detail {

// Redirects lead only to http and https, and never from https down to http.
bool isRedirectAllowed(const QUrl& from, const QUrl& to);

// The proxy through which the manager reaches `url` (NoProxy for a direct connection).
QNetworkProxy proxyFor(QNetworkAccessManager& manager, const QUrl& url);
// Whether the manager reaches `url` through a proxy.
bool usesProxy(QNetworkAccessManager& manager, const QUrl& url);

// Lengths beyond this (1 PiB, more than any disk holds) are no file's: a server that announces
// one does not know the length.
constexpr qint64 kMaxPlausibleLength = qint64(1) << 50;

// The reply's "Content-Length", or -1 when it has none or one that is no length (negative, not
// a number, implausibly large): such a reply is taken as one whose end only the connection's end
// tells.
qint64 contentLength(const QNetworkReply& reply);
// Whether the reply announces a length that contentLength() does not take. Qt still believes it
// and reports the connection's end before that length as an error.
bool hasRefusedLength(const QNetworkReply& reply);

// The first byte position of a "Content-Range: bytes FIRST-LAST/TOTAL" value, or -1.
qint64 contentRangeStart(const QByteArray& contentRange);
// The TOTAL of a "Content-Range: bytes FIRST-LAST/TOTAL" or "bytes */TOTAL" value, or -1 when it
// names none (also "*").
qint64 contentRangeTotal(const QByteArray& contentRange);

// Whether a reply of this content type is a server's error page rather than the file: an HTML
// page that is not offered as an attachment. Plain text, CSV and the like are files.
bool isErrorPage(const QByteArray& contentType, bool hasContentDisposition);

// The description taken from an error page's first bytes: the text up to its first line feed,
// unless the page starts with one.
QString errorPageDescription(const QByteArray& firstBytes);

} // namespace detail
} // namespace download
