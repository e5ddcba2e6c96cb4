#include "common/traffic_limitation/watchedconnection.h"

#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using traffic_limitation::WatchedConnection;

namespace {

// Both ends of one TCP connection on loopback, as plain descriptors: the test decides when
// each side sends and reads, as Qt's HTTP thread and a server would.
struct LoopbackConnection
{
    int client = -1;
    int server = -1;

    LoopbackConnection()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, (sockaddr*)&address, sizeof(address)) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, (sockaddr*)&address, &length) != 0) {
            return;
        }
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, (sockaddr*)&address, sizeof(address)) == 0) {
            server = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
        const timeval timeout{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~LoopbackConnection()
    {
        ::close(client);
        ::close(server);
    }

    // The client's bytes that the server has acknowledged.
    qint64 acknowledged() const
    {
        tcp_info info{};
        socklen_t length = sizeof(info);
        return ::getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
                   ? qint64(info.tcpi_bytes_acked)
                   : -1;
    }

    static bool send(int fd, const QByteArray& bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }

    // The client takes `count` bytes from the kernel, as Qt does when it reads.
    bool take(qint64 count) const
    {
        char buffer[4096];
        while (count > 0) {
            const ssize_t got = ::recv(client, buffer, size_t(qMin<qint64>(count, 4096)), 0);
            if (got <= 0) {
                return false;
            }
            count -= got;
        }
        return true;
    }
};

const QByteArray kRequest = "GET /file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const QByteArray kHead = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
const QByteArray kBody(100000, 'b');

} // namespace

class TestWatchedConnection : public QObject
{
    Q_OBJECT

private slots:
    void anEndedHeadStaysEnded_data();
    void anEndedHeadStaysEnded();
};

void TestWatchedConnection::anEndedHeadStaysEnded_data()
{
    QTest::addColumn<bool>("acknowledgementSeen");
    QTest::newRow("acknowledged before the answer was read") << true;
    // The server's acknowledgement may come with its answer, which Qt reads in the same delivery
    // (through TLS, in the same call that sent the request).
    QTest::newRow("acknowledged with the answer") << false;
}

void TestWatchedConnection::anEndedHeadStaysEnded()
{
    QFETCH(bool, acknowledgementSeen);
    LoopbackConnection tcp;
    QVERIFY(tcp.server >= 0);
    WatchedConnection connection(WatchedConnection::identityOf(tcp.client), false,
                                 QThread::currentThread());
    connection.look(tcp.client);
    const qint64 connected = tcp.acknowledged();

    QVERIFY(LoopbackConnection::send(tcp.client, kRequest));
    QTRY_COMPARE(tcp.acknowledged(), connected + kRequest.size());
    if (acknowledgementSeen) {
        QCOMPARE(connection.look(tcp.client), 0);
        QVERIFY(connection.headOpen());
    }
    QVERIFY(LoopbackConnection::send(tcp.server, kHead + kBody));
    QVERIFY(tcp.take(kHead.size() + kBody.size()));
    connection.closeHead(tcp.client);
    // The body is never taken for the head of another answer.
    QCOMPARE(connection.look(tcp.client), kHead.size() + kBody.size());
    QVERIFY(!connection.headOpen());

    // The next request on the connection has an answer of its own.
    QVERIFY(LoopbackConnection::send(tcp.client, kRequest));
    QTRY_COMPARE(tcp.acknowledged(), connected + 2 * kRequest.size());
    QVERIFY(LoopbackConnection::send(tcp.server, kHead));
    connection.look(tcp.client);
    QVERIFY(connection.headOpen());
    QVERIFY(tcp.take(kHead.size()));
    QCOMPARE(connection.headBytes(connection.look(tcp.client)), kHead.size());
}

QTEST_GUILESS_MAIN(TestWatchedConnection)
#include "tst_watchedconnection.moc"
