#include "common/download/detail/downloadrequests.h"

#include <QUrl>

namespace download {
namespace detail {

namespace {

const char kRangeHeader[] = "Range";
const char kIfRangeHeader[] = "If-Range";

} // namespace

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // The bytes as stored: sizes, ranges and the file itself refer to them.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The traffic limiter paces through the read buffer of HTTP/1.1 replies.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

void continueFrom(QNetworkRequest& request, qint64 position, const QByteArray& validator)
{
    request.setRawHeader(kRangeHeader, "bytes=" + QByteArray::number(position) + '-');
    if (!validator.isEmpty()) {
        request.setRawHeader(kIfRangeHeader, validator);
    }
}

QNetworkRequest wholeFileHead(const QNetworkRequest& request)
{
    QNetworkRequest head = request;
    head.setRawHeader(kRangeHeader, QByteArray());
    head.setRawHeader(kIfRangeHeader, QByteArray());
    return head;
}

} // namespace detail
} // namespace download
