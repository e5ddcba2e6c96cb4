#pragma once

#include <QByteArray>
#include <QNetworkRequest>

class QUrl;

// The requests a download sends: the bytes as stored, redirects judged by the downloader itself,
// and ranges that continue a partial file only while it is still the same file.
namespace download {
namespace detail {

QNetworkRequest makeRequest(const QUrl& url);

// Asks for the rest of the file from `position`; with a `validator` the server sends the whole
// file instead when its version changed ("If-Range").
void continueFrom(QNetworkRequest& request, qint64 position, const QByteArray& validator);

// The HEAD request that asks the size of the whole file `request` fetches.
QNetworkRequest wholeFileHead(const QNetworkRequest& request);

} // namespace detail
} // namespace download
