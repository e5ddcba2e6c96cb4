#include "common/download/detail/headerblockguard.h"
#include "common/download/downloader.h"
#include "common/traffic_limitation/trafficcontrol.h"
#include "common/utilities/utils.h"
#include "support/externalserver.h"
#include "support/httptestserver.h"
#include "support/recordingobserver.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using Downloader = download::Downloader<download::speed_limitable_tag, 1>;
using download::detail::HeaderBlockGuard;

namespace {

const QByteArray kBody(5000, 'b');

// Answers every request (HEAD or GET) with the same head, and counts what it managed to hand to
// each connection: a client that stops reading a head leaves the rest unsent.
class HeadServer : public QObject
{
public:
    explicit HeadServer(const QByteArray& extraLines)
        : m_head("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 QByteArray::number(kBody.size()) + "\r\n" + extraLines + "\r\n")
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int index = m_written.size();
                m_written.append(0);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::bytesWritten, this,
                        [this, index](qint64 bytes) { m_written[index] += bytes; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(m_server.serverPort()));
    }
    qint64 mostWrittenToOneConnection() const
    {
        return m_written.isEmpty() ? 0 : *std::max_element(m_written.begin(), m_written.end());
    }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        socket->write(request.startsWith("HEAD ") ? m_head : m_head + kBody);
        request.clear();
    }

    QTcpServer m_server;
    QByteArray m_head;
    QHash<QTcpSocket*, QByteArray> m_requests;
    QList<qint64> m_written;
};

QByteArray cookieLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        lines += "Set-Cookie: c" + QByteArray::number(i) + '=' + QByteArray(150, 'v') +
                 "; Expires=Thu, 01 Jan 2037 00:00:00 GMT; Path=/; HttpOnly\r\n";
    }
    return lines;
}

QByteArray lineOf(int bytes)
{
    return "X-Filler: " + QByteArray(bytes - 12, 'a') + "\r\n";
}

QStringList capturedLog;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog.append(message);
}

} // namespace

class TestHeaderBlockGuard : public QObject
{
    Q_OBJECT

private slots:
    void soundDownloadsAreNeverCut_data();
    void soundDownloadsAreNeverCut();
    void hostileHeads_data();
    void hostileHeads();
    void refusedReplyStillTakesTheProgramsCalls();
    void replyWithoutTheWatchedSlotIsLoggedOnce();
};

void TestHeaderBlockGuard::soundDownloadsAreNeverCut_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::newRow("http") << false << "/files/big.bin" << QString();
    QTest::newRow("https") << true << "/files/big.bin" << QString();
    QTest::newRow("after a login") << false << "/private/big.bin"
                                   << "n9inx-pw";
}

void TestHeaderBlockGuard::soundDownloadsAreNeverCut()
{
    // The head and the first MiBs of the body come in one read notification: only the head
    // counts.
    QFETCH(bool, tls);
    QFETCH(QString, path);
    QFETCH(QString, password);
    QTemporaryDir root;
    const QByteArray data = dravik_test::patternBytes(24 * 1024 * 1024);
    QVERIFY(QDir(root.path()).mkpath("files") && QDir(root.path()).mkpath("private"));
    QVERIFY(dravik_test::writeFile(root.path() + path, data));
    dravik_test::NginxServer::Options options;
    options.tls = tls;
    dravik_test::NginxServer nginx(root.path(), options);
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    if (tls) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(nginx.certificatePath());
        QSslConfiguration::setDefaultConfiguration(ssl);
    }
    QTemporaryDir folder;
    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    observer.answer = {"alice", password};
    Downloader downloader(&owner);
    downloader.setObserver(&observer);
    downloader.setSaveFolder(folder.path());
    downloader.Start(nginx.url(path), &manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);
    QCOMPARE(observer.errors, (QList<QPair<int, QString>>()));
    QVERIFY(dravik_test::readFile(folder.path() + "/big.bin") == data);
}

void TestHeaderBlockGuard::hostileHeads_data()
{
    QTest::addColumn<QByteArray>("extraLines");
    QTest::addColumn<QString>("refusal"); // the start of the error; empty: downloaded
    QTest::newRow("50 cookies") << cookieLines(50) << QString();
    QTest::newRow("51 cookies") << cookieLines(51)
                                << "The server's answer sets 51 cookies (at most 50)";
    QTest::newRow("990 cookies") << cookieLines(990)
                                 << "The server's answer sets 990 cookies (at most 50)";
    QTest::newRow("a line of 64 KiB") << lineOf(64 * 1024) << QString();
    QTest::newRow("a line of 64 KiB and a byte")
        << lineOf(64 * 1024 + 1)
        << "The server's answer has a header line of 65537 bytes (at most 65536)";
    // Qt would read it one byte per system call, for many seconds; it is cut on the way.
    QTest::newRow("a line of 32 MiB")
        << lineOf(32 * 1024 * 1024) << "The server's answer has too large a head (over ";
}

void TestHeaderBlockGuard::hostileHeads()
{
    QFETCH(QByteArray, extraLines);
    QFETCH(QString, refusal);
    HeadServer server(extraLines);
    QTemporaryDir folder;
    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    Downloader downloader(&owner);
    downloader.setObserver(&observer);
    downloader.setSaveFolder(folder.path());
    downloader.Start(server.url(), &manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);
    if (refusal.isEmpty()) {
        QCOMPARE(observer.errors, (QList<QPair<int, QString>>()));
        QCOMPARE(dravik_test::readFile(folder.path() + "/file.bin"), kBody);
    } else {
        QCOMPARE(observer.errorCode(), 4);
        QVERIFY2(observer.errorText().startsWith(refusal), qPrintable(observer.errorText()));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
    }
    QTRY_VERIFY(manager.findChildren<QNetworkReply*>().isEmpty());
    QVERIFY2(server.mostWrittenToOneConnection() < extraLines.size() / 2 + 1024 * 1024,
             qPrintable(QString::number(server.mostWrittenToOneConnection())));
}

void TestHeaderBlockGuard::refusedReplyStillTakesTheProgramsCalls()
{
    QByteArray lines;
    for (int i = 0; i < 2000; ++i) {
        lines += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    }
    HeadServer server(lines);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.url()));
    QString refused;
    new HeaderBlockGuard(reply, [&refused](const QString& description) { refused = description; });
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 20000);
    // As the downloader lets go of a reply from inside a login prompt: a queued call of its own.
    QPointer<QNetworkReply> watched(reply);
    QTimer::singleShot(0, reply, [reply] {
        reply->abort();
        reply->deleteLater();
    });
    QTRY_VERIFY(!watched);
}

void TestHeaderBlockGuard::replyWithoutTheWatchedSlotIsLoggedOnce()
{
    QNetworkAccessManager manager;
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    for (int i = 0; i < 2; ++i) {
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl("data:text/plain,x")));
        new HeaderBlockGuard(reply, nullptr);
        reply->deleteLater();
    }
    qInstallMessageHandler(previous);
    QCOMPARE(capturedLog.filter("has no replyDownloadMetaData slot").size(), 1);
}

// The program's application object: its event hook is where Qt's HTTP threads are watched.
int main(int argc, char** argv)
{
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    traffic_limitation::InterceptingApp app(QStringLiteral("DravikTest"), argc, argv);
    TestHeaderBlockGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_headerblockguard.moc"
