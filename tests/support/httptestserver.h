#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace dravik_test {

// Deterministic content of any length, so a written file can be compared with what was sent.
QByteArray patternBytes(qint64 size, char seed = 'a');

// How the test server answers one path. The defaults give a plain 200 with the body and its
// length; each field injects one fault.
struct HttpRoute
{
    enum class Length
    {
        Announced, // Content-Length
        Chunked,
        Absent, // the end of the body is the end of the connection
    };
    enum class Range
    {
        Honoured,   // 206 with the asked range
        Ignored,    // 200 with the whole body
        Refused,    // 416
        WrongStart, // 206 from byte 0
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    QList<QPair<QByteArray, QByteArray>> headers; // added to every answer of the route
    Length length = Length::Announced;
    Range range = Range::Honoured;
    qint64 headLength = -1;     // the length a HEAD announces; -1: the body's
    int headStatus = 0;         // the status a HEAD gets; 0: the route's
    qint64 closeAfter = -1;     // close the connection after so many body bytes...
    int closeTimes = 1;         // ...this many times
    bool holdOpen = false;      // at closeAfter, fall silent instead of closing
    bool reset = false;         // at closeAfter, reset the connection instead of closing it
    int chunkSize = 0;          // write the body in pieces of this size...
    int chunkIntervalMs = 0;    // ...this far apart (a slow server)
    bool stall = false;         // send the head, then nothing
    bool silent = false;        // take the request, answer nothing
    int headDelayMs = 0;        // answer so long after the request
    int dripHeaderMs = 0;       // send the status line, then a header line this often, forever
    int extraHeaders = 0;       // so many more header lines...
    int extraHeaderBytes = 16;  // ...each about this long
    bool ignoreIfRange = false; // else "If-Range" that names no ETag or Last-Modified of the
                                // route gets the whole body
    QByteArray user;            // Basic authentication when not empty
    QByteArray password;
    QByteArray realm = "test"; // as the challenge names it
};

struct LoggedRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for fault injection. It runs on the
// thread that made it; every connection gets one answer and is closed.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    HttpTestServer();
    ~HttpTestServer() override;

    QUrl url(const QString& path) const;
    quint16 port() const { return m_port; }

    void setRoute(const QByteArray& path, const HttpRoute& route);
    void setRedirect(const QByteArray& path, const QByteArray& location, int status = 302);
    // Refused connections while it is down; it comes back on the same port.
    void setDown(bool down);

    const QList<LoggedRequest>& requests() const { return m_requests; }
    QList<LoggedRequest> requestsFor(const QByteArray& path) const;
    void clearLog() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const LoggedRequest& request, bool delayed = false);
    void writeBody(QTcpSocket* socket, const QByteArray& body, const HttpRoute& route,
                   qint64 closeAfter);

    QTcpServer m_server;
    quint16 m_port = 0;
    QHash<QByteArray, HttpRoute> m_routes;
    QList<LoggedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace dravik_test

Q_DECLARE_METATYPE(dravik_test::HttpRoute)
