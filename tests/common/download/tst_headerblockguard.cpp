#include "common/download/detail/headerblockguard.h"
#include "common/download/downloader.h"
#include "common/traffic_limitation/qtprivatehooks.h"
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
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using Downloader = download::Downloader<download::speed_limitable_tag, 1>;
using download::detail::HeaderBlockGuard;
using traffic_limitation::QtPrivateHooks;

// Built twice: as the program runs on the Qt it was built against, and as it runs on any other
// (Qt's private objects untouched). A build without the hooks runs the second way in both.
#ifdef DRAVIK_TEST_PUBLIC_HEAD_CHECKS
constexpr bool kOnAnotherQt = true;
#else
constexpr bool kOnAnotherQt = false;
#endif

static bool publicChecks()
{
    return kOnAnotherQt || QtPrivateHooks::builtAgainst().isEmpty();
}

namespace {

const QByteArray kBody(5000, 'b');

// A self-signed certificate for 127.0.0.1, made once with openssl and trusted by the process.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

const TestCertificate& testCertificate()
{
    static TestCertificate made = [] {
        TestCertificate result;
        static QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       dir.path() + "/key.pem", "-out", dir.path() + "/cert.pem"});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            return result;
        }
        result.certificate = QSslCertificate(dravik_test::readFile(dir.path() + "/cert.pem"));
        result.key = QSslKey(dravik_test::readFile(dir.path() + "/key.pem"), QSsl::Rsa);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(result.certificate);
        QSslConfiguration::setDefaultConfiguration(ssl);
        return result;
    }();
    return made;
}

// Plain or TLS connections, as the server side of one test.
class HeadListener : public QTcpServer
{
public:
    bool tls = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(testCertificate().certificate);
        socket->setPrivateKey(testCertificate().key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }
};

// Answers every request (HEAD or GET) with the same head, and counts what it managed to hand to
// each connection: a client that stops reading a head leaves the rest unsent.
class HeadServer : public QObject
{
public:
    explicit HeadServer(const QByteArray& extraLines, bool tls = false,
                        const QByteArray& statusLine = "HTTP/1.1 200 OK")
        : m_head(statusLine + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 QByteArray::number(kBody.size()) + "\r\n" + extraLines + "\r\n")
    {
        m_server.tls = tls;
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int index = m_written.size();
                m_written.append(0);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                const auto count = [this, index](qint64 bytes) { m_written[index] += bytes; };
                if (auto* tlsSocket = qobject_cast<QSslSocket*>(socket)) {
                    connect(tlsSocket, &QSslSocket::encryptedBytesWritten, this, count);
                } else {
                    connect(socket, &QTcpSocket::bytesWritten, this, count);
                }
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/file.bin")
                        .arg(m_server.tls ? "https" : "http")
                        .arg(m_server.serverPort()));
    }
    qint64 mostWrittenToOneConnection() const
    {
        return m_written.isEmpty() ? 0 : *std::max_element(m_written.begin(), m_written.end());
    }
    int requests() const { return m_answered; }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        ++m_answered;
        socket->write(request.startsWith("HEAD ") ? m_head : m_head + kBody);
        request.clear();
    }

    HeadListener m_server;
    QByteArray m_head;
    QHash<QTcpSocket*, QByteArray> m_requests;
    QList<qint64> m_written;
    int m_answered = 0;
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

// `count` lines, each `start`, its number, `end`.
QByteArray manyLines(const QByteArray& start, const QByteArray& end, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        lines += start + QByteArray::number(i) + end + "\r\n";
    }
    return lines;
}

QStringList capturedLog;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog.append(message);
}

// One download through the program's downloader, from Start to its end.
struct Transfer
{
    QTemporaryDir folder;
    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    Downloader downloader{&owner};

    explicit Transfer(const QUrl& url)
    {
        downloader.setObserver(&observer);
        downloader.setSaveFolder(folder.path());
        downloader.Start(url, &manager, QString());
    }
};

} // namespace

class TestHeaderBlockGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void soundDownloadsAreNeverCut_data();
    void soundDownloadsAreNeverCut();
    void hostileHeads_data();
    void hostileHeads();
    void hostileHeadsAskingForLogin_data();
    void hostileHeadsAskingForLogin();
    void requestLetGoInItsHeadIsCutAtOnce();
    void refusedReplyStillTakesTheProgramsCalls();
    void eachKindOfReplyIsLoggedOnce();
};

void TestHeaderBlockGuard::initTestCase()
{
    QVERIFY2(!testCertificate().certificate.isNull(), "openssl made no certificate");
}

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
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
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
    qInstallMessageHandler(previous);
    QCOMPARE(observer.errors, (QList<QPair<int, QString>>()));
    QVERIFY(dravik_test::readFile(folder.path() + "/big.bin") == data);
    QCOMPARE(capturedLog.filter("HeadReadWatch: cut"), QStringList());
}

void TestHeaderBlockGuard::hostileHeads_data()
{
    QTest::addColumn<QByteArray>("extraLines");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("refusal"); // the start of the error; empty: downloaded
    QTest::newRow("50 cookies") << cookieLines(50) << false << QString();
    QTest::newRow("51 cookies") << cookieLines(51) << false
                                << "The server's answer sets 51 cookies (at most 50)";
    QTest::newRow("990 cookies") << cookieLines(990) << false
                                 << "The server's answer sets 990 cookies (at most 50)";
    QTest::newRow("a line of 64 KiB") << lineOf(64 * 1024) << false << QString();
    QTest::newRow("a line of 64 KiB and a byte")
        << lineOf(64 * 1024 + 1) << false
        << "The server's answer has a header line of 65537 bytes (at most 65536)";
    QTest::newRow("2,000 lines") << manyLines("X-Line-", ": v", 2000) << false
                                 << "The server's answer has too large a head (2002 lines";
    // Qt would read it one byte per system call, for many seconds; it is cut on the way.
    QTest::newRow("a line of 32 MiB")
        << lineOf(32 * 1024 * 1024) << false << "The server's answer has too large a head (over ";
    QTest::newRow("a line of 32 MiB over TLS")
        << lineOf(32 * 1024 * 1024) << true << "The server's answer has too large a head (over ";
    QTest::newRow("50 cookies over TLS") << cookieLines(50) << true << QString();
}

void TestHeaderBlockGuard::hostileHeads()
{
    QFETCH(QByteArray, extraLines);
    QFETCH(bool, tls);
    QFETCH(QString, refusal);
    HeadServer server(extraLines, tls);
    Transfer transfer(server.url());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 60000);
    if (refusal.isEmpty()) {
        QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
        QCOMPARE(dravik_test::readFile(transfer.folder.path() + "/file.bin"), kBody);
    } else {
        QCOMPARE(transfer.observer.errorCode(), 4);
        QVERIFY2(transfer.observer.errorText().startsWith(refusal),
                 qPrintable(transfer.observer.errorText()));
        QCOMPARE(QDir(transfer.folder.path()).entryList(QDir::Files), QStringList());
    }
    QTRY_VERIFY(transfer.manager.findChildren<QNetworkReply*>().isEmpty());
    QVERIFY2(server.mostWrittenToOneConnection() < extraLines.size() / 2 + 1024 * 1024,
             qPrintable(QString::number(server.mostWrittenToOneConnection())));
}

void TestHeaderBlockGuard::hostileHeadsAskingForLogin_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("extraLines");
    QTest::addColumn<QString>("refusal");
    const QByteArray challenge = "WWW-Authenticate: Basic realm=\"files\"\r\n";
    QTest::newRow("401, 5,000 lines")
        << QByteArray("HTTP/1.1 401 Unauthorized") << challenge + manyLines("X-Line-", ": v", 5000)
        << "The server's answer has too large a head (5003 lines";
    QTest::newRow("401, 990 cookies")
        << QByteArray("HTTP/1.1 401 Unauthorized") << challenge + cookieLines(990)
        << "The server's answer sets 990 cookies (at most 50)";
    QTest::newRow("401, 5,000 challenges")
        << QByteArray("HTTP/1.1 401 Unauthorized")
        << manyLines("WWW-Authenticate: Basic realm=\"r", "\"", 5000)
        << "The server's answer has too large a head (5002 lines";
    QTest::newRow("407, 5,000 lines")
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required")
        << "Proxy-Authenticate: Basic realm=\"proxy\"\r\n" + manyLines("X-Line-", ": v", 5000)
        << "The server's answer has too large a head (5003 lines";
}

void TestHeaderBlockGuard::hostileHeadsAskingForLogin()
{
    // Qt asks for credentials before it hands the reply its head: the head is judged first.
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, extraLines);
    QFETCH(QString, refusal);
    HeadServer server(extraLines, false, statusLine);
    Transfer transfer(server.url());
    transfer.observer.answer = {"alice", "secret"};
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 60000);
    QCOMPARE(transfer.observer.errorCode(), 4);
    QVERIFY2(transfer.observer.errorText().startsWith(refusal),
             qPrintable(transfer.observer.errorText()));
    if (!publicChecks()) {
        QCOMPARE(transfer.observer.prompts, 0);
    }
}

void TestHeaderBlockGuard::requestLetGoInItsHeadIsCutAtOnce()
{
    // Qt's HTTP thread reads a head deaf to the abort, and a manager that goes waits for it:
    // when the download lets go of its requests, what they still read is cut.
    HeadServer server(lineOf(32 * 1024 * 1024));
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    {
        Transfer transfer(server.url());
        QTRY_VERIFY_WITH_TIMEOUT(server.mostWrittenToOneConnection() >= 64 * 1024, 20000);
        transfer.downloader.Pause();
    }
    qInstallMessageHandler(previous);
    QCOMPARE(capturedLog.filter("cut a head of more than"), QStringList());
    QVERIFY(!capturedLog.filter("cut the head of a request that was let go").isEmpty());
}

void TestHeaderBlockGuard::refusedReplyStillTakesTheProgramsCalls()
{
    HeadServer server(manyLines("X-Line-", ": v", 2000));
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

void TestHeaderBlockGuard::eachKindOfReplyIsLoggedOnce()
{
    HeadServer server{QByteArray()};
    QNetworkAccessManager manager;
    HeaderBlockGuard::forgetLoggedKinds();
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    for (int i = 0; i < 2; ++i) {
        for (const QUrl& url : QList<QUrl>{server.url(), QUrl("data:text/plain,x")}) {
            QNetworkReply* reply = manager.get(QNetworkRequest(url));
            new HeaderBlockGuard(reply, nullptr);
            reply->deleteLater();
        }
    }
    qInstallMessageHandler(previous);
    const QStringList http = capturedLog.filter("heads of QNetworkReplyHttpImpl are judged");
    const QStringList data = capturedLog.filter("heads of QNetworkReplyDataImpl are judged");
    QCOMPARE(http.size(), 1);
    QCOMPARE(data.size(), 1);
    if (publicChecks()) {
        QVERIFY2(http.first().contains("once Qt has taken them in: " + QtPrivateHooks::whyNot()),
                 qPrintable(http.first()));
    } else {
        QVERIFY2(http.first().contains("before Qt takes them in"), qPrintable(http.first()));
        QVERIFY2(data.first().contains("it has no replyDownloadMetaData slot"),
                 qPrintable(data.first()));
    }
}

// The program's application object: its event hook is where Qt's HTTP threads are watched.
int main(int argc, char** argv)
{
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    if (kOnAnotherQt) {
        QtPrivateHooks::setRunningVersionForTests("5.15.99");
    }
    traffic_limitation::InterceptingApp app(QStringLiteral("DravikTest"), argc, argv);
    TestHeaderBlockGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_headerblockguard.moc"
