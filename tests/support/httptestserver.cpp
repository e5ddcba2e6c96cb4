/*
 * A loopback HTTP/1.1 server whose answers come from per-path HttpRoute settings that inject
 * faults. onReadyRead buffers input until the blank line that ends the head, then parses it, logs
 * the request and calls answer once. answer picks the route and applies the delay, authentication,
 * If-Range and Range handling. It writes the head and hands the body to writeBody, which sends it
 * at once or in timed pieces and then closes, resets or holds the connection. Per-socket buffers
 * stay in m_buffers until the socket is destroyed.
 */
#include "support/httptestserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <sys/socket.h>

namespace dravik_test {
namespace {
using Header = QPair<QByteArray, QByteArray>;
// Ends the connection with a reset (RST) once what was written has left.
void resetConnection(QTcpSocket* socket)
{
    // With SO_LINGER on and a zero timeout, the close sends RST instead of FIN. The lambda is also
    // called once directly, because with nothing left to write no bytesWritten signal would ever
    // come.
    auto reset = [socket] {
        if (socket->bytesToWrite() == 0) {
            const linger abortive{1, 0};
            setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                       sizeof abortive);
            socket->abort();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, reset);
    reset();
}

} // namespace

QByteArray patternBytes(qint64 size, char seed)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        // Each byte is seed plus a value from 0 to 25, and i/251 shifts the 26-byte cycle by one
        // every 251 bytes. With seed 'a': i=0 gives 'a', i=1 gives 7, so 'h', and i=4 gives
        // 28%26=2, so 'c'.
        bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

HttpTestServer::HttpTestServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
    // Port 0 picks an ephemeral port, which is kept so that setDown(false) can listen again on the
    // same one.
    m_port = m_server.serverPort();
}

HttpTestServer::~HttpTestServer()
{
    // Open connections are children of the QTcpServer. Their connections to this object are cut
    // first, so their destroyed handlers do not touch m_buffers while this object is torn down.
    const QList<QTcpSocket*> sockets = m_server.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

void HttpTestServer::setDown(bool down)
{
    if (down) {
        m_server.close();
    } else if (!m_server.isListening()) {
        m_server.listen(QHostAddress::LocalHost, m_port);
    }
}

QUrl HttpTestServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void HttpTestServer::setRoute(const QByteArray& path, const HttpRoute& route)
{
    m_routes.insert(path, route);
}

void HttpTestServer::setRedirect(const QByteArray& path, const QByteArray& location, int status)
{
    HttpRoute route;
    route.status = status;
    route.body = "moved";
    route.contentType = "text/html";
    route.headers.append(Header("Location", location));
    setRoute(path, route);
}

QList<LoggedRequest> HttpTestServer::requestsFor(const QByteArray& path) const
{
    QList<LoggedRequest> result;
    for (const LoggedRequest& request : m_requests) {
        if (request.path == path) {
            result.append(request);
        }
    }
    return result;
}

void HttpTestServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Sockets delete themselves on disconnect, and the destroyed hook then drops their buffer.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Only the head is read; a request body is never consumed.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    // After the first complete head nothing more is read, so each connection gets exactly one
    // answer.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    LoggedRequest request;
    // For example, "GET /a?b=1 HTTP/1.1" gives method GET and path /a?b=1; a missing part becomes
    // empty. The trailing \r of each line is removed by trimmed.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
    }
    m_requests.append(request);
    answer(socket, request);
    emit requestReceived();
}

void HttpTestServer::answer(QTcpSocket* socket, const LoggedRequest& request, bool delayed)
{
    const bool isHead = request.method == "HEAD";
    QByteArray path = request.path;
    // An exact route, query included, comes first; otherwise the query is cut off. Without a '?',
    // indexOf returns -1 and left(-1) keeps the whole path.
    if (!m_routes.contains(path)) {
        path = path.left(path.indexOf('?'));
    }
    if (!m_routes.contains(path)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
                      "Connection: close\r\n\r\nnot found");
        socket->disconnectFromHost();
        return;
    }
    // A reference, because closeTimes is counted down in the stored route.
    HttpRoute& route = m_routes[path];
    // The delayed call comes back with delayed set to true. The timer's context is the socket, so
    // the call is dropped if the socket is destroyed first.
    if (route.headDelayMs > 0 && !delayed) {
        QTimer::singleShot(route.headDelayMs, socket,
                           [this, socket, request] { answer(socket, request, true); });
        return;
    }
    if (route.silent) {
        return;
    }
    // The timer is a child of the socket and never stops, so header lines keep coming until the
    // connection goes away. No blank line ever ends the head.
    if (route.dripHeaderMs > 0) {
        socket->write("HTTP/1.1 200 OK\r\n");
        auto* timer = new QTimer(socket);
        auto line = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, socket, [socket, line] {
            socket->write("X-Drip-" + QByteArray::number((*line)++) + ": x\r\n");
        });
        timer->start(route.dripHeaderMs);
        return;
    }
    int status = isHead && route.headStatus ? route.headStatus : route.status;
    QByteArray body = route.body;
    QList<QPair<QByteArray, QByteArray>> headers = route.headers;

    if (!route.user.isEmpty()) {
        // For example, user alice with password pw expects "Basic YWxpY2U6cHc=". On a mismatch the
        // route's status is replaced by 401, which also skips range handling below.
        const QByteArray expected = "Basic " + (route.user + ':' + route.password).toBase64();
        if (request.headers.value("authorization") != expected) {
            status = 401;
            body = "<html>denied</html>";
            headers.append(Header("WWW-Authenticate", "Basic realm=\"" + route.realm + "\""));
        }
    }
    QByteArray range = request.headers.value("range");
    const QByteArray ifRange = request.headers.value("if-range");
    if (!ifRange.isEmpty() && !route.ignoreIfRange) {
        bool current = false;
        for (const auto& header : headers) {
            const QByteArray name = header.first.toLower();
            current |= (name == "etag" || name == "last-modified") && header.second == ifRange;
        }
        if (!current) {
            range.clear(); // the file changed: all of it
        }
    }
    // Ranges apply only to 200 answers to requests other than HEAD. Only the first byte position
    // is read, so "bytes=100-199" is served from 100 to the end.
    if (status == 200 && range.startsWith("bytes=") && !isHead) {
        const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
        switch (route.range) {
        case HttpRoute::Range::Honoured:
            if (first >= body.size()) {
                status = 416;
                headers.append(
                    Header("Content-Range", "bytes */" + QByteArray::number(body.size())));
                body.clear();
            } else {
                status = 206;
                headers.append(Header("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                                           QByteArray::number(body.size() - 1) +
                                                           '/' + QByteArray::number(body.size())));
                body = body.mid(static_cast<int>(first));
            }
            break;
        case HttpRoute::Range::Ignored:
            break;
        case HttpRoute::Range::Refused:
            status = 416;
            body.clear();
            break;
        case HttpRoute::Range::WrongStart:
            // Claims 206 but sends the whole body from byte 0, whatever range was asked for.
            status = 206;
            headers.append(Header("Content-Range", "bytes 0-" +
                                                       QByteArray::number(body.size() - 1) + '/' +
                                                       QByteArray::number(body.size())));
            break;
        }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    if (!route.contentType.isEmpty()) {
        head += "Content-Type: " + route.contentType + "\r\n";
    }
    for (const auto& header : headers) {
        head += header.first + ": " + header.second + "\r\n";
    }
    for (int i = 0; i < route.extraHeaders; ++i) {
        const QByteArray name = "X-Extra-" + QByteArray::number(i) + ": ";
        // Each line is padded so that name, value and CRLF come to about extraHeaderBytes. With 16
        // and "X-Extra-0: " (11 bytes), the value is 3 v's; it is never shorter than one byte.
        head += name + QByteArray(qMax(1, route.extraHeaderBytes - name.size() - 2), 'v') + "\r\n";
    }
    const bool chunked = route.length == HttpRoute::Length::Chunked && !isHead;
    if (isHead) {
        // A HEAD announces headLength when it is set, or else the body's length, but the latter
        // only for Announced routes. A HEAD is never told chunked.
        if (route.headLength >= 0 || route.length == HttpRoute::Length::Announced) {
            const qint64 length = route.headLength >= 0 ? route.headLength : body.size();
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
    } else if (route.length == HttpRoute::Length::Announced) {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    } else if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // A HEAD is closed right after the head; a stalled route keeps the connection open and sends
    // no body.
    if (isHead || route.stall) {
        if (isHead) {
            socket->disconnectFromHost();
        }
        return;
    }
    qint64 closeAfter = -1;
    // Only the route's first closeTimes answers with a body are cut short; later ones get all of
    // it.
    if (route.closeAfter >= 0 && route.closeTimes > 0) {
        --route.closeTimes;
        closeAfter = route.closeAfter;
    }
    writeBody(socket, body, route, closeAfter);
}

void HttpTestServer::writeBody(QTcpSocket* socket, const QByteArray& body, const HttpRoute& route,
                               qint64 closeAfter)
{
    const bool chunked = route.length == HttpRoute::Length::Chunked;
    // When cut short, only the first closeAfter bytes are sent and the final zero chunk is
    // withheld, so the body ends early even when chunked.
    const QByteArray toSend = closeAfter >= 0 ? body.left(static_cast<int>(closeAfter)) : body;
    const bool finish = closeAfter < 0;
    auto piece = [chunked](const QByteArray& data) {
        return chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    };
    const bool holdOpen = !finish && route.holdOpen;
    const bool reset = !finish && route.reset;
    auto end = [socket, chunked, finish, holdOpen, reset] {
        if (holdOpen) {
            return;
        }
        if (reset) {
            resetConnection(socket);
            return;
        }
        if (chunked && finish) {
            socket->write("0\r\n\r\n");
        }
        socket->disconnectFromHost();
    };
    if (route.chunkSize <= 0 || route.chunkIntervalMs <= 0) {
        if (!toSend.isEmpty()) {
            socket->write(piece(toSend));
        }
        end();
        return;
    }
    auto offset = std::make_shared<int>(0);
    auto* timer = new QTimer(socket);
    const int size = route.chunkSize;
    // Each tick writes the next size bytes, framed as a chunk when chunked. The tick after the
    // last piece stops the timer and ends the connection. The timer is a child of the socket, so
    // it dies with it.
    connect(timer, &QTimer::timeout, socket, [=] {
        if (*offset >= toSend.size()) {
            timer->stop();
            end();
            return;
        }
        socket->write(piece(toSend.mid(*offset, size)));
        *offset += size;
    });
    timer->start(route.chunkIntervalMs);
}

} // namespace dravik_test
