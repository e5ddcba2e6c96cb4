/*
 * Tests DownloadTask against a local HTTP test server, a TLS server built here, and a
 * RecordingModel that stands in for the download list. init installs a fresh model and a temporary
 * video folder for each test. startTask and restartTask then run on_download, check for a single
 * readyToDownload, and call download. Each test waits on signalDownloadFinished or polls the item,
 * then checks several things: what the model recorded (status, sizes, error code and description,
 * waiting time), the files in the folder, and the requests the server logged. initTestCase makes a
 * test authority and server certificates with openssl. PartialFileRecord files mark which partial
 * files a download may continue.
 */
#include "common/download/detail/partialfilerecord.h"
#include "common/utilities/settings.h"
#include "dialogs/logindialog.h"
#include "dialogs/logindialogprompt.h"
#include "downloads/downloadtask.h"
#include "downloads/downloadtaskmodel.h"
#include "downloads/treeitem.h"
#include "support/httptestserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

using dravik_test::HttpRoute;
using dravik_test::HttpTestServer;
using dravik_test::patternBytes;

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

// The download list as far as a task sees it: items by id, the retry waits, and every update.
class RecordingModel : public download::DownloadTaskModel
{
public:
    // Returns the stored item with its id filled in. An unknown id gives a default item with id
    // -1, so the task can tell a missing item from a present one.
    ItemDC itemById(int id) const override
    {
        ItemDC item = items.value(id);
        item.setId(items.contains(id) ? id : -1);
        return item;
    }
    // Codes 2 and 4 get a 10 s wait; every other code gets 0.
    int retryWaitSeconds(int code) const override { return code == 2 || code == 4 ? 10 : 0; }

    // Each on_*Change copies only its own field into the stored item, so the fields a test set up
    // stay as they were. The lists keep the history, so tests can check order and count.
    void on_statusChange(ItemDC item) override
    {
        items[item.id()].setStatus(item.status());
        statuses.append(item.status());
    }
    void on_speedChange(ItemDC item) override
    {
        items[item.id()].setDownloadSpeed(item.downloadSpeed());
        speeds.append(item.downloadSpeed());
    }
    void on_sizeChange(ItemDC item) override { items[item.id()].setSize(item.size()); }
    void on_sizeCurrDownlChange(ItemDC item) override
    {
        items[item.id()].setSizeCurrDownl(item.sizeCurrDownl());
        progress.append(item.sizeCurrDownl());
    }
    void on_downloadedFileNameChange(ItemDC item) override
    {
        items[item.id()].setDownloadedFileName(item.downloadedFileName());
    }
    // Replaces the whole item, and its status joins the same history as on_statusChange, so
    // indexOf finds a stall reported by either path.
    void on_ItemDCchange(ItemDC item) override
    {
        items[item.id()] = item;
        statuses.append(item.status());
        ++fullReports;
    }
    // The list is stored when the test says so.
    void afterListStored(std::function<void()> action) override { whenStored.append(action); }
    // std::exchange empties the queue before the actions run, so an action that queues another one
    // waits for the next store instead of running in this loop.
    void store()
    {
        const auto actions = std::exchange(whenStored, {});
        for (const auto& action : actions) {
            action();
        }
    }

    QMap<int, ItemDC> items;
    QList<std::function<void()>> whenStored;
    QList<int> statuses; // every status reported, in order
    QList<float> speeds;
    QList<qint64> progress;
    // Counts whole-item replacements through on_ItemDCchange.
    int fullReports = 0;
};

// A small file system of its own for "No space left on device": a tmpfs mounted in a mount
// namespace of this thread, so that no other process sees it. It needs root (as CI) or the user
// namespace that the loopback sandbox gives an ordinary user.
class SmallDisk
{
public:
    // unshare gives this thread its own mount namespace. The recursive private remount of "/"
    // keeps the tmpfs mounted next from propagating outside it. The tmpfs is capped at `bytes` and
    // mounted over the temporary folder. Any failure stores strerror(errno) and leaves m_mounted
    // false, so the caller can skip.
    explicit SmallDisk(qint64 bytes)
    {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_error = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (mount("dravik-test", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                  MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_error = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        m_mounted = true;
    }
    // Detaches lazily and only when the mount succeeded. m_dir is destroyed after this body, so
    // the folder is removed once the tmpfs no longer covers it.
    ~SmallDisk()
    {
        if (m_mounted) {
            umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
        }
    }

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_dir.path(); }

private:
    // The mount point; its path is also where the test writes the filler and the downloads.
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

// Silence is noticed after a second.
download::DownloaderSettings quickIdleTimeout()
{
    download::DownloaderSettings settings;
    // A one-second idle timeout keeps the tests in which the server falls silent well inside their
    // 20 s waits.
    settings.idleTimeoutMs = 1000;
    return settings;
}

// Keeps only the GET requests from the server log, so HEAD requests for the size do not count
// among the body fetches the tests check.
QList<dravik_test::LoggedRequest> getsOf(const HttpTestServer& server)
{
    QList<dravik_test::LoggedRequest> gets;
    for (const auto& request : server.requests()) {
        if (request.method == "GET") {
            gets.append(request);
        }
    }
    return gets;
}

// Marks `path` as a partial file that the download of `url` created.
bool recordAsCreatedBy(const QString& path, const QUrl& url)
{
    // Only the origin is filled in. The result of write is returned so that tests can QVERIFY that
    // the record was stored.
    download::detail::PartialFileRecord record;
    record.origin = download::detail::PartialFileRecord::originOf(url);
    return record.write(path);
}

// Serves `body` over TLS on 127.0.0.1 with the certificate it is given; every connection gets one
// answer and is closed.
class TlsTestServer : public QTcpServer
{
public:
    TlsTestServer(const QSslCertificate& certificate, const QSslKey& key, const QByteArray& body)
        : m_certificate(certificate), m_key(key), m_body(body)
    {
        // Listens on a free port of the loopback address; url uses serverPort, so tests check
        // isListening first.
        listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

protected:
    // Each accepted descriptor becomes a QSslSocket owned by the server, using the given
    // certificate and key. Request bytes build up until the blank line that ends the headers. Then
    // a single 200 answer is written with Content-Length and Connection: close, and the socket
    // disconnects. Any path gets the same body, and the request body is ignored.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // Shared, so that the buffer outlives each readyRead call and is freed with the last copy
        // of the lambda.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (request->contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: " +
                              QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" +
                              m_body);
                socket->disconnectFromHost();
            }
        });
        // Frees the socket once the client is gone, whether the answer was sent or the handshake
        // failed.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // A bad certificate makes the handshake fail on the client's side, which the task reports
        // as its error.
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_body;
};

// Runs openssl in `folder`; false (with its output in the log) when it fails.
bool openssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merged channels put openssl's error text into the warning as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Also false when openssl cannot be started, because waitForFinished then returns false.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << "failed:" << process.readAll();
        return false;
    }
    return true;
}

} // namespace

// Each private slot is a Qt Test case; init and cleanup run around every one of them.
class TestDownloadTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportsProgressSpeedAndFile();
    void errorsReachTheItem_data();
    void errorsReachTheItem();
    void unwritableFolderIsNamed_data();
    void unwritableFolderIsNamed();
    void badCertificateIsNamed_data();
    void badCertificateIsNamed();
    void lastBytesBeforeASilenceAreShown_data();
    void lastBytesBeforeASilenceAreShown();
    void stallsShowAndClear_data();
    void stallsShowAndClear();
    void emptyPartialFileStartsAfresh();
    void sizeOfAnEarlierAttemptIsAskedAgain();
    void leavesAFileItDidNotCreate_data();
    void leavesAFileItDidNotCreate();
    void resumesOnlyTheItemsOwnFile();
    void torrentPayload_data();
    void torrentPayload();
    void stopsAndLimitsShown();
    void deletedWhileLoginDialogIsOpen();
    void failureKeepsWhatCame_data();
    void failureKeepsWhatCame();
    void completeFileIsNotFetchedAgainAfterACrash();
    void hopelessServersEnd_data();
    void hopelessServersEnd();

private:
    // A task for a new item of `url`, prepared and started.
    DownloadTask* startTask(const QUrl& url, ItemDC item = ItemDC());
    // A new task for the item `id` as it is in the list, as the scheduler starts it again.
    DownloadTask* restartTask(int id);

    // Recreated for every test; some tests reset it so that nothing answers on its port.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    QTemporaryDir m_certificates; // a test authority, and server certificates good and bad
    RecordingModel m_model;
    // Installed once as the LoginPrompt instance for the whole run.
    LoginDialogPrompt m_loginPrompt;
    // Not reset in init, so ids stay unique across all tests of the run.
    int m_nextId = 1;
};

void TestDownloadTask::initTestCase()
{
    // One key for every server certificate; each certificate has one fault of its own, and the
    // authority that signed the others is trusted, so that the fault is the only one.
    const QString dir = m_certificates.path();
    // P-256 keys without a passphrase (-nodes), so later commands need no input.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The self-signed test authority, which the default SSL configuration trusts below.
    QVERIFY(openssl(dir, QStringList{"req", "-x509"} + ec +
                             QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
                                         "-subj", "/CN=Dravik test authority"}));
    QVERIFY(openssl(dir, QStringList{"req", "-new"} + ec +
                             QStringList{"-keyout", "server.key", "-out", "local.csr", "-subj",
                                         "/CN=127.0.0.1"}));
    // A second request from the same key, for a host name the tests never connect to.
    QVERIFY(openssl(dir, {"req", "-new", "-key", "server.key", "-out", "other.csr", "-subj",
                          "/CN=other.example"}));
    QVERIFY(writeFile(dir + "/ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                                       "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                                       "policy = any\nunique_subject = no\n"
                                       "[any]\ncommonName = supplied\n"));
    QVERIFY(writeFile(dir + "/index.txt", QByteArray()));
    QVERIFY(writeFile(dir + "/serial", "01\n"));
    QVERIFY(writeFile(dir + "/local.ext", "subjectAltName = IP:127.0.0.1\n"));
    QVERIFY(writeFile(dir + "/other.ext", "subjectAltName = DNS:other.example\n"));
    auto sign = [&](const QString& request, const QString& extensions, const QString& out,
                    const QStringList& dates) {
        return openssl(dir, QStringList{"ca", "-batch", "-notext", "-config", "ca.cnf", "-cert",
                                        "ca.pem", "-keyfile", "ca.key", "-in", request, "-extfile",
                                        extensions, "-out", out} +
                                dates);
    };
    QVERIFY(sign("local.csr", "local.ext", "trusted.pem", {"-days", "30"}));
    // A validity period wholly in the past.
    QVERIFY(sign("local.csr", "local.ext", "expired.pem",
                 {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"}));
    // A validity period wholly in the future.
    QVERIFY(sign("local.csr", "local.ext", "notyet.pem",
                 {"-startdate", "20900101000000Z", "-enddate", "20910101000000Z"}));
    // Signed by the trusted authority and currently valid, but for another host, so the name check
    // is its only fault.
    QVERIFY(sign("other.csr", "other.ext", "otherhost.pem", {"-days", "30"}));
    // Made with the same key but signed by nobody else, so its only fault is that no trusted
    // authority signed it.
    QVERIFY(
        openssl(dir, {"req", "-x509", "-key", "server.key", "-out", "selfsigned.pem", "-days", "30",
                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName = IP:127.0.0.1"}));
    // Adds the authority to the default configuration, which the downloader's connections start
    // from, so trusted.pem passes.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QVERIFY(ssl.addCaCertificates(dir + "/ca.pem"));
    QSslConfiguration::setDefaultConfiguration(ssl);
    download::LoginPrompt::setInstance(&m_loginPrompt);
}

void TestDownloadTask::init()
{
    m_server = std::make_unique<HttpTestServer>();
    m_folder = std::make_unique<QTemporaryDir>();
    // Downloads land in the fresh temporary folder unless a test writes another folder.
    utilities::writeSetting(utilities::Setting::VideoFolder, m_folder->path());
    // Assigns a fresh model, which clears items, histories and queued store actions from the
    // previous test.
    m_model = RecordingModel();
    download::DownloadTaskModel::setInstance(&m_model);
}

void TestDownloadTask::cleanup()
{
    // Uninstalls the model so that nothing refers to it between tests.
    download::DownloadTaskModel::setInstance(nullptr);
}

DownloadTask* TestDownloadTask::startTask(const QUrl& url, ItemDC item)
{
    // The item is stored under its id before the task is made, because the task reads it through
    // itemById.
    const int id = m_nextId++;
    item.setInitialURL(url.toString());
    m_model.items[id] = item;
    return restartTask(id);
}

DownloadTask* TestDownloadTask::restartTask(int id)
{
    // Parented to the test object, so tasks that tests do not delete go with it.
    auto* task = new DownloadTask(id, m_model.items[id].initialURL(), this, quickIdleTimeout());
    QSignalSpy ready(task, &DownloadTask::readyToDownload);
    task->on_download();
    // on_download must emit readyToDownload exactly once before it returns. Otherwise nullptr is
    // returned, and the callers' QVERIFY(task) fails.
    if (ready.count() != 1 || !task->isReadyToDownload()) {
        return nullptr;
    }
    task->download();
    return task;
}

void TestDownloadTask::reportsProgressSpeedAndFile()
{
    HttpRoute slow;
    slow.body = patternBytes(120000);
    slow.chunkSize = 2000;
    // 120000 bytes in 2000-byte pieces makes 60 pieces; at 25 ms each that is about 1.5 s.
    slow.chunkIntervalMs = 25; // about 1.5 s, so that a speed is measured
    m_server->setRoute("/files/report.pdf", slow);
    // The earlier error code and description must be cleared by the success, as checked below.
    ItemDC failedBefore; // an earlier attempt was refused
    failedBefore.setErrorCode(3);
    failedBefore.setErrorDescription("HTTP status: 401");
    QElapsedTimer clock;
    clock.start();
    DownloadTask* task = startTask(m_server->url("/files/report.pdf"), failedBefore);
    QVERIFY(task);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QSignalSpy tryNew(task, &DownloadTask::signalTryNewtask);
    QCOMPARE(m_model.items[task->id()].status(), ItemDC::eDOWNLOADING);
    QVERIFY(finished.wait(20000));
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(finished.first().first().toInt(), task->id());
    QCOMPARE(tryNew.count(), 1);

    const ItemDC& item = m_model.items[task->id()];
    const QString path = m_folder->path() + "/report.pdf";
    // The list hears of the progress a few times a second, not on each of the 60 pieces.
    QVERIFY2(m_model.progress.size() <= tookMs / 250 + 2,
             qPrintable(QString("%1 updates in %2 ms").arg(m_model.progress.size()).arg(tookMs)));
    QCOMPARE(item.status(), ItemDC::eFINISHED);
    QCOMPARE(item.downloadedFileName(), path);
    QCOMPARE(task->fileName(), path);
    QCOMPARE(item.size(), qint64(120000));
    QCOMPARE(item.sizeCurrDownl(), qint64(120000));
    // The shown speed returns to 0 once the download has finished.
    QCOMPARE(item.downloadSpeed(), 0.0f);
    QCOMPARE(item.errorCode(), 0);
    QCOMPARE(item.errorDescription(), QString());
    QVERIFY(m_model.progress.size() > 2);
    QVERIFY(std::is_sorted(m_model.progress.begin(), m_model.progress.end()));
    QVERIFY(!m_model.speeds.isEmpty());
    // About 120000 bytes in 1.5 s is roughly 80 kB/s, well inside these bounds.
    QVERIFY(m_model.speeds.first() > 10 && m_model.speeds.first() < 1000); // kB/s
    QCOMPARE(readFile(path), slow.body);
}

void TestDownloadTask::errorsReachTheItem_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("wait");
    QTest::addColumn<QString>("description");
    HttpRoute missing;
    missing.status = 404;
    // A 404 gives code 3 and no wait.
    QTest::newRow("404") << missing << false << 3 << 0 << "HTTP status: 404";
    HttpRoute page;
    page.contentType = "text/html";
    page.body = "Sign in first\n...";
    // An HTML page instead of the file gives code 4 with a 10 s wait; the description keeps only
    // the page's first line.
    QTest::newRow("error page") << page << false << 4 << 10 << "Sign in first";
    HttpRoute mismatch;
    mismatch.body = patternBytes(100);
    // HEAD announces 5000 bytes but only 100 come, 10 at a time, so the size check fails with code
    // 4.
    mismatch.headLength = 5000;
    mismatch.chunkSize = 10;
    mismatch.chunkIntervalMs = 50;
    QTest::newRow("size mismatch: empty description") << mismatch << false << 4 << 10 << "";
    // No server at all gives code 2: the connection is refused.
    QTest::newRow("server down") << HttpRoute() << true << 2 << 10
                                 << "Network error: Connection refused";
}

void TestDownloadTask::errorsReachTheItem()
{
    QFETCH(HttpRoute, route);
    QFETCH(bool, serverDown);
    m_server->setRoute("/e.bin", route);
    QUrl url = m_server->url("/e.bin");
    if (serverDown) {
        url.setPort(m_server->port());
        // The URL was built before the reset, so it still names the port that is now closed.
        m_server.reset(); // nothing listens there now
    }
    DownloadTask* task = startTask(url);
    QVERIFY(task);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QSignalSpy tryNew(task, &DownloadTask::signalTryNewtask);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(tryNew.count(), 1);
    const ItemDC& item = m_model.items[task->id()];
    QCOMPARE(item.status(), ItemDC::eERROR);
    QTEST(item.errorCode(), "code");
    QTEST(item.waitingTime(), "wait");
    QTEST(item.errorDescription(), "description");
    QCOMPARE(item.downloadSpeed(), 0.0f);
    // Nothing was received, so no file is left in the folder.
    QVERIFY(!QFile::exists(m_folder->path() + "/e.bin"));
}

void TestDownloadTask::unwritableFolderIsNamed_data()
{
    // Root ignores permission bits: nothing can be made below a regular file, and /proc takes no
    // new files.
    QTest::addColumn<QString>("folder"); // %1: a temporary folder holding the file "blocker"
    QTest::addColumn<QString>("description");
    // "blocker" is a regular file, so a folder cannot be made below it (ENOTDIR).
    QTest::newRow("cannot be created")
        << "%1/blocker/downloads"
        << "Cannot create the folder \"%1/blocker/downloads\": Not a directory";
    QTest::newRow("takes no files") << "/proc"
                                    << "Cannot write into the folder \"/proc\": No such file or "
                                       "directory";
}

void TestDownloadTask::unwritableFolderIsNamed()
{
    QFETCH(QString, folder);
    QFETCH(QString, description);
    // Written before every row; only the first row's path goes through it.
    QVERIFY(writeFile(m_folder->path() + "/blocker", "a file"));
    utilities::writeSetting(utilities::Setting::VideoFolder, folder.arg(m_folder->path()));
    HttpRoute route;
    route.body = patternBytes(1000);
    m_server->setRoute("/w.bin", route);
    DownloadTask* task = startTask(m_server->url("/w.bin"));
    QVERIFY(task);
    const ItemDC& item = m_model.items[task->id()];
    // Polled rather than spied, and the status is expected to become an error with code 1, the
    // code for folder problems.
    QTRY_COMPARE_WITH_TIMEOUT(item.status(), ItemDC::eERROR, 20000);
    QCOMPARE(item.errorCode(), 1);
    QCOMPARE(item.errorDescription(), description.arg(m_folder->path()));
}

void TestDownloadTask::badCertificateIsNamed_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("description"); // empty: the download succeeds
    // An empty description means the row expects success.
    QTest::newRow("trusted") << "trusted.pem" << QString();
    const QString failed = QStringLiteral("Network error: SSL handshake failed: ");
    QTest::newRow("expired") << "expired.pem" << failed + "The certificate has expired";
    QTest::newRow("not yet valid") << "notyet.pem" << failed + "The certificate is not yet valid";
    QTest::newRow("for another host")
        << "otherhost.pem"
        << failed + "The host name did not match any of the valid hosts for this certificate";
    QTest::newRow("self-signed") << "selfsigned.pem"
                                 << failed + "The certificate is self-signed, and untrusted";
}

void TestDownloadTask::badCertificateIsNamed()
{
    QFETCH(QString, certificate);
    QFETCH(QString, description);
    const QString dir = m_certificates.path();
    QFile keyFile(dir + "/server.key");
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // Read as an EC key because the key was made with ec_paramgen_curve.
    const QSslKey key(&keyFile, QSsl::Ec);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(dir + "/" + certificate);
    QCOMPARE(certificates.size(), 1);
    const QByteArray body = patternBytes(3000);
    // Lives on the stack for the whole test, so it still answers until the check ends.
    TlsTestServer server(certificates.first(), key, body);
    QVERIFY(server.isListening());

    DownloadTask* task = startTask(server.url("/tls.bin"));
    QVERIFY(task);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    const ItemDC& item = m_model.items[task->id()];
    if (description.isEmpty()) {
        QCOMPARE(item.status(), ItemDC::eFINISHED);
        QCOMPARE(readFile(task->fileName()), body);
        return;
    }
    QCOMPARE(item.status(), ItemDC::eERROR);
    // A failed handshake is reported like other network errors, with code 2 and the TLS reason
    // after "SSL handshake failed: ".
    QCOMPARE(item.errorCode(), 2);
    QCOMPARE(item.errorDescription(), description);
}

void TestDownloadTask::lastBytesBeforeASilenceAreShown_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("the server falls silent") << false;
    QTest::newRow("the user pauses") << true;
}

void TestDownloadTask::lastBytesBeforeASilenceAreShown()
{
    QFETCH(bool, paused);
    // 64 KiB in pieces that all come within one interval of the list's updates, then silence.
    HttpRoute route;
    route.body = patternBytes(200000);
    route.closeAfter = 65536;
    route.holdOpen = true;
    route.chunkSize = 8192;
    route.chunkIntervalMs = 15;
    m_server->setRoute("/quiet.bin", route);
    // Owned here, so the task is deleted when the test returns.
    std::unique_ptr<DownloadTask> task(startTask(m_server->url("/quiet.bin")));
    QVERIFY(task);
    const ItemDC& item = m_model.items[task->id()];
    if (paused) {
        // Waits for the bytes on disk, then pauses. The item must show the full 65536 immediately
        // after interruptTask.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_folder->path() + "/quiet.bin").size(), qint64(65536),
                                  10000);
        task->interruptTask();
        QCOMPARE(item.sizeCurrDownl(), qint64(65536));
    } else {
        // With no pause, the last count must reach the item even though no further bytes arrive to
        // trigger an update, while the status stays downloading.
        QTRY_COMPARE_WITH_TIMEOUT(item.sizeCurrDownl(), qint64(65536), 10000);
        QCOMPARE(item.status(), ItemDC::eDOWNLOADING);
    }
    // The size comes from the headers, not from what was received.
    QCOMPARE(item.size(), qint64(200000));
}

void TestDownloadTask::stallsShowAndClear_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<bool>("stalls");
    QTest::addColumn<bool>("finishes");
    // Stalled: less than 1 KiB in 400 ms.
    HttpRoute steady;
    steady.body = patternBytes(30000);
    steady.chunkSize = 1000;
    // 1000 bytes every 50 ms is 8 pieces per 400 ms window, 8000 bytes, well above 1 KiB.
    steady.chunkIntervalMs = 50; // 8 KB in every window
    QTest::newRow("slow but steady") << steady << false << true;
    HttpRoute trickle;
    trickle.body = patternBytes(30000);
    trickle.chunkSize = 10;
    // 80 bytes per window stalls. 30000 bytes in 10-byte pieces take about 150 s, so the row does
    // not expect it to finish.
    trickle.chunkIntervalMs = 50; // 80 bytes in a window, yet never silent
    QTest::newRow("a trickle") << trickle << true << false;
    // The server closes three times; the downloader waits 0, 0.5 and 1 s before it continues.
    HttpRoute gaps;
    gaps.body = patternBytes(100000);
    // 20000 bytes in 2000-byte pieces is 10 pieces, about 200 ms, before each of the three closes.
    gaps.closeAfter = 20000;
    gaps.closeTimes = 3;
    gaps.chunkSize = 2000;
    gaps.chunkIntervalMs = 20;
    QTest::newRow("silent gaps between reconnects") << gaps << true << true;
}

void TestDownloadTask::stallsShowAndClear()
{
    QFETCH(HttpRoute, route);
    QFETCH(bool, stalls);
    QFETCH(bool, finishes);
    m_server->setRoute("/s.bin", route);
    ItemDC known; // the size is known: reconnects continue with "Range"
    known.setSize(route.body.size());
    const int id = m_nextId++;
    known.setInitialURL(m_server->url("/s.bin").toString());
    m_model.items[id] = known;
    // Made directly, with default settings and no parent, and owned here. The readiness check of
    // restartTask is skipped.
    auto task = std::make_unique<DownloadTask>(id, m_server->url("/s.bin").toString());
    // 400 ms and 1024 bytes, matching the rule described in the data function.
    task->setStallRule({400, 1024});
    QSignalSpy finished(task.get(), &DownloadTask::signalDownloadFinished);
    task->on_download();
    task->download();
    const ItemDC& item = m_model.items[id];
    if (finishes) {
        QVERIFY(finished.wait(20000));
        QCOMPARE(item.status(), ItemDC::eFINISHED);
        QCOMPARE(readFile(task->fileName()), route.body);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(item.status(), ItemDC::eSTALLED, 10000);
        // A stalled item shows speed 0.
        QCOMPARE(item.downloadSpeed(), 0.0f);
    }
    const QList<int>& seen = m_model.statuses;
    // Searches the whole status history, fed by both the status and the whole-item reports.
    const int firstStall = seen.indexOf(ItemDC::eSTALLED);
    QCOMPARE(firstStall >= 0, stalls);
    if (stalls && finishes) {
        // Downloading again once the bytes flowed, before it finished.
        QVERIFY(seen.indexOf(ItemDC::eDOWNLOADING, firstStall) > firstStall);
    }
}

void TestDownloadTask::emptyPartialFileStartsAfresh()
{
    HttpRoute route;
    route.body = patternBytes(5000);
    m_server->setRoute("/z.bin", route);
    const QString path = m_folder->path() + "/z.bin";
    // An empty file recorded as created by this very URL, and named in the item.
    QVERIFY(writeFile(path, QByteArray()));
    QVERIFY(recordAsCreatedBy(path, m_server->url("/z.bin")));
    ItemDC item;
    item.setDownloadedFileName(path);
    DownloadTask* task = startTask(m_server->url("/z.bin"), item);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(readFile(path), route.body);
    // The whole body lands under the same name; no numbered copy is made.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"z.bin"});
    // Zero bytes kept means no Range header is sent.
    QVERIFY(!m_server->requests().first().headers.contains("range"));
}

void TestDownloadTask::resumesOnlyTheItemsOwnFile()
{
    HttpRoute route;
    route.body = patternBytes(9000);
    m_server->setRoute("/r.bin", route);
    // The item's own partial file lives in the old folder and carries a record of its URL. A file
    // of the same name in the current folder belongs to someone else.
    QTemporaryDir oldFolder; // the download folder has changed since the pause
    const QString own = oldFolder.path() + "/r.bin";
    QVERIFY(writeFile(own, route.body.left(3000)));
    QVERIFY(recordAsCreatedBy(own, m_server->url("/r.bin")));
    QVERIFY(writeFile(m_folder->path() + "/r.bin", "someone else's"));
    ItemDC item;
    item.setDownloadedFileName(own);
    item.setSize(9000);
    DownloadTask* task = startTask(m_server->url("/r.bin"), item);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_model.items[task->id()].status(), ItemDC::eFINISHED);
    // The task continues the recorded file from its 3000 bytes, found through the item's
    // downloadedFileName.
    QCOMPARE(m_server->requests().first().headers.value("range"), QByteArray("bytes=3000-"));
    QCOMPARE(readFile(own), route.body);
    QCOMPARE(readFile(m_folder->path() + "/r.bin"), QByteArray("someone else's"));
}

void TestDownloadTask::sizeOfAnEarlierAttemptIsAskedAgain()
{
    // An earlier attempt learnt 9000 bytes and failed, deleting its file; the file has grown on
    // the server since. The stale size must not fail every retry.
    HttpRoute route;
    route.body = patternBytes(12000);
    m_server->setRoute("/grown.bin", route);
    ItemDC item;
    // The stale 9000 against the 12000 on the server; the finished item must show 12000.
    item.setSize(9000);
    DownloadTask* task = startTask(m_server->url("/grown.bin"), item);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_model.items[task->id()].status(), ItemDC::eFINISHED);
    QCOMPARE(m_model.items[task->id()].size(), qint64(12000));
    QCOMPARE(readFile(task->fileName()), route.body);
}

void TestDownloadTask::leavesAFileItDidNotCreate_data()
{
    QTest::addColumn<QString>("creator");
    QTest::newRow("no record: another program's, or finished") << QString();
    // A record naming a different URL from the one the item downloads.
    QTest::newRow("another download's partial file") << "http://127.0.0.1:9/other/f.bin";
}

void TestDownloadTask::leavesAFileItDidNotCreate()
{
    // The item once had "f.bin" (its attempt failed and deleted it); another file of that name
    // is there now. The item neither continues nor deletes it, and takes a new name.
    QFETCH(QString, creator);
    // With no server running, the test expects this attempt to end in an error.
    m_server.reset(); // this attempt fails too
    const QString path = m_folder->path() + "/f.bin";
    QVERIFY(writeFile(path, "another item's finished file"));
    if (!creator.isEmpty()) {
        QVERIFY(recordAsCreatedBy(path, QUrl(creator)));
    }
    ItemDC item;
    item.setDownloadedFileName(path);
    DownloadTask* task = startTask(QUrl("http://127.0.0.1:9/mine/f.bin"), item);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_model.items[task->id()].status(), ItemDC::eERROR);
    QCOMPARE(readFile(path), QByteArray("another item's finished file"));
    // Both rows take the next free name; nothing is created under it because the attempt failed.
    QCOMPARE(task->fileName(), m_folder->path() + "/f(1).bin");
    QVERIFY(!QFile::exists(task->fileName()));
}

void TestDownloadTask::torrentPayload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("torrent");
    QTest::newRow("announce first")
        << QByteArray("d8:announce9:http://x/e4:infod4:name1:aee") << true;
    // The same kind of dictionary without the announce key first is expected not to.
    QTest::newRow("info first") << QByteArray("d4:infod4:name1:aee") << false;
}

void TestDownloadTask::torrentPayload()
{
    QFETCH(QByteArray, body);
    HttpRoute route;
    route.body = body;
    m_server->setRoute("/get?id=7", route);
    DownloadTask* task = startTask(m_server->url("/get?id=7"));
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QTEST(task->isTorrentFile(), "torrent");
    // The name comes from the last path segment, "get"; the query is dropped.
    QCOMPARE(task->fileName(), m_folder->path() + "/get"); // no '.': the downloader names it
    QCOMPARE(readFile(task->fileName()), body);
}

void TestDownloadTask::stopsAndLimitsShown()
{
    ItemDC shown;
    shown.setDownloadSpeed(512.0f);
    // Item 50 is stored directly, and the task is never started.
    m_model.items[50] = shown;
    DownloadTask task(50, m_server->url("/never").toString());
    QSignalSpy finished(&task, &DownloadTask::signalDownloadFinished);
    QSignalSpy tryNew(&task, &DownloadTask::signalTryNewtask);
    // Interrupting a task that is not running emits neither signal.
    task.interruptTask(); // not running
    QCOMPARE(finished.count() + tryNew.count(), 0);
    // The shown 512 is above the limit of 300, so the item shows 300.
    task.setSpeedLimit(300);
    QCOMPARE(m_model.items[50].downloadSpeed(), 300.0f);
    m_model.items[50].setDownloadSpeed(100.0f);
    // The shown 100 is already below 300, so the same limit leaves it unchanged.
    task.setSpeedLimit(300);
    QCOMPARE(m_model.items[50].downloadSpeed(), 100.0f);
}

void TestDownloadTask::deletedWhileLoginDialogIsOpen()
{
    HttpRoute route;
    route.body = patternBytes(5000);
    // A route that demands credentials, so the task opens the login dialog through the installed
    // prompt.
    route.user = "u";
    route.password = "p";
    m_server->setRoute("/locked.bin", route);
    // QPointer becomes null once the task is really deleted, which the wait below relies on.
    QPointer<DownloadTask> task = startTask(m_server->url("/locked.bin"));
    QVERIFY(task);
    QSignalSpy finished(task.data(), &DownloadTask::signalDownloadFinished);
    // The task is dropped while the dialog's event loop keeps running (its deletion must wait
    // for the prompt), then the user's delete cancels it.
    bool dialogSeen = false;
    // Polls every 10 ms until the modal widget is the LoginDialog. It then schedules the task's
    // deletion and, 100 ms later, cancels it while the dialog is still open.
    std::function<void()> poll = [&] {
        if (qobject_cast<LoginDialog*>(QApplication::activeModalWidget())) {
            dialogSeen = true;
            task->deleteLater();
            QTimer::singleShot(100, [&] {
                QVERIFY(task);
                task->cancelTask();
            });
        } else {
            QTimer::singleShot(10, poll);
        }
    };
    QTimer::singleShot(0, poll);
    // Deletion is only expected after the cancel has closed the prompt.
    QTRY_VERIFY_WITH_TIMEOUT(task.isNull(), 20000);
    QVERIFY(dialogSeen);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QFile::exists(m_folder->path() + "/locked.bin"));
    // The user never answered, so no request may carry credentials.
    for (const auto& request : m_server->requests()) {
        QVERIFY(!request.headers.contains("authorization"));
    }
}

void TestDownloadTask::failureKeepsWhatCame_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    // Code 2 covers the network faults; a full disk gives code 6.
    QTest::newRow("refused after a partial body") << "refused" << 2;
    QTest::newRow("silence after a partial body") << "silence" << 2;
    QTest::newRow("reset mid-body") << "reset" << 2;
    QTest::newRow("disk full") << "disk full" << 6;
}

void TestDownloadTask::failureKeepsWhatCame()
{
    // The first attempt gets part of the file, then fails (its own Range retry too); the retry
    // after the wait continues from the kept bytes.
    QFETCH(QString, fault);
    QFETCH(int, code);
    HttpRoute whole;
    // 2 MiB with an ETag, so that a later continuation can send If-Range.
    whole.body = patternBytes(2 * 1024 * 1024);
    whole.headers.append({QByteArray("ETag"), QByteArray("\"v1\"")});
    HttpRoute first = whole;
    HttpRoute afterwards = whole; // what the first attempt meets once it has begun
    // The first answer stops after 512 KiB; the faults below decide what happens to later
    // requests.
    first.closeAfter = 512 * 1024;
    std::unique_ptr<SmallDisk> disk;
    QString filler;
    if (fault == "refused") {
        afterwards.closeAfter = -1;
    } else if (fault == "silence") {
        // The first connection stays open after 512 KiB, and later requests get no answer.
        first.holdOpen = true;
        afterwards.silent = true;
    } else if (fault == "reset") {
        first.reset = true;
        // The first connection is reset after 512 KiB, and later ones are reset before any body.
        afterwards.closeAfter = 0;
        afterwards.reset = true;
    } else {
        first.closeAfter = -1;
        // 4 MiB of tmpfs with a 3 MiB filler leaves about 1 MiB, so the 2 MiB body cannot fit, and
        // writing fails partway.
        disk = std::make_unique<SmallDisk>(4 * 1024 * 1024);
        if (!disk->isMounted()) {
            QSKIP(qPrintable("no file system of its own: " + disk->error()));
        }
        filler = disk->path() + "/filler";
        QVERIFY(writeFile(filler, QByteArray(3 * 1024 * 1024, 'x'))); // about 1 MiB left
        utilities::writeSetting(utilities::Setting::VideoFolder, disk->path());
    }
    m_server->setRoute("/big.bin", first);
    QObject watching;
    // Every request after the first meets the fault. For "refused" the server also goes down, so
    // the task's own Range retry is refused.
    connect(m_server.get(), &HttpTestServer::requestReceived, &watching, [&] {
        m_server->setRoute("/big.bin", afterwards);
        m_server->setDown(fault == "refused");
    });

    DownloadTask* failing = startTask(m_server->url("/big.bin"));
    QVERIFY(failing);
    const int id = failing->id();
    QSignalSpy failed(failing, &DownloadTask::signalDownloadFinished);
    QVERIFY(failed.wait(20000));
    const ItemDC& item = m_model.items[id];
    QCOMPARE(item.status(), ItemDC::eERROR);
    QCOMPARE(item.errorCode(), code);
    QCOMPARE(item.waitingTime(), 10); // retried after the wait
    const QString path = item.downloadedFileName();
    // The kept bytes must be a true prefix of the body, and a record file must sit next to them.
    const QByteArray kept = readFile(path);
    QVERIFY2(kept.size() > 0 && kept.size() < whole.body.size(), qPrintable(path));
    QCOMPARE(kept, whole.body.left(kept.size()));
    QVERIFY(QFile::exists(download::detail::PartialFileRecord::pathFor(path)));

    // Ends the fault switching and restores a healthy server with an empty log.
    disconnect(m_server.get(), nullptr, &watching, nullptr);
    m_server->setDown(false);
    m_server->setRoute("/big.bin", whole);
    m_server->clearLog();
    if (!filler.isEmpty()) {
        QVERIFY(QFile::remove(filler)); // space freed
    }
    // A new task for the same id, as after the wait.
    DownloadTask* retry = restartTask(id);
    QSignalSpy finished(retry, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_model.items[id].status(), ItemDC::eFINISHED);
    QCOMPARE(retry->fileName(), path);
    QCOMPARE(readFile(path), whole.body);
    const QList<dravik_test::LoggedRequest> gets = getsOf(*m_server);
    // Exactly one GET is made, continuing from the kept size, with If-Range "v1".
    QCOMPARE(gets.size(), 1);
    QCOMPARE(gets.first().headers.value("range"), "bytes=" + QByteArray::number(kept.size()) + '-');
    QCOMPARE(gets.first().headers.value("if-range"), QByteArray("\"v1\""));
    // Only the finished file remains among the folder's listed files; no numbered copy was made.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files),
             (QStringList{QFileInfo(path).fileName()}));
}

void TestDownloadTask::completeFileIsNotFetchedAgainAfterACrash()
{
    HttpRoute route;
    route.body = patternBytes(300000);
    route.headers.append({QByteArray("ETag"), QByteArray("\"v1\"")});
    m_server->setRoute("/done.bin", route);
    DownloadTask* task = startTask(m_server->url("/done.bin"));
    QVERIFY(task);
    QSignalSpy finished(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(finished.wait(20000));
    const int id = task->id();
    const QString path = task->fileName();
    QCOMPARE(m_model.items[id].status(), ItemDC::eFINISHED);
    const QString record = download::detail::PartialFileRecord::pathFor(path);
    // The record of a finished download is still on disk until the list is stored.
    QVERIFY(QFile::exists(record));

    // Killed before the list that shows it finished was stored: the next start has the list as
    // it was stored while the file came, without even its size.
    ItemDC stored;
    stored.setInitialURL(m_server->url("/done.bin").toString());
    stored.setDownloadedFileName(path);
    stored.setStatus(ItemDC::eDOWNLOADING);
    m_model = RecordingModel();
    m_model.items[id] = stored;
    m_server->clearLog();
    DownloadTask* again = restartTask(id);
    QSignalSpy finishedAgain(again, &DownloadTask::signalDownloadFinished);
    QVERIFY(finishedAgain.wait(20000));
    const ItemDC& item = m_model.items[id];
    QCOMPARE(item.status(), ItemDC::eFINISHED);
    QCOMPARE(item.size(), qint64(route.body.size()));
    QCOMPARE(item.sizeCurrDownl(), qint64(route.body.size()));
    QCOMPARE(again->fileName(), path);
    QCOMPARE(readFile(path), route.body);
    const QList<dravik_test::LoggedRequest> gets = getsOf(*m_server);
    QCOMPARE(gets.size(), 1); // answered "416", without a body
    // The Range starts at the full 300000 bytes already on disk, and the finished sizes are taken
    // from that file.
    QCOMPARE(gets.first().headers.value("range"), "bytes=300000-");
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"done.bin"});

    // Once the list is stored, the record goes.
    QVERIFY(QFile::exists(record));
    // Runs the actions the task queued with afterListStored; one of them removes the record.
    m_model.store();
    QVERIFY(!QFile::exists(record));
    QCOMPARE(readFile(path), route.body);
}

void TestDownloadTask::hopelessServersEnd_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<bool>("finishes");
    // HEAD tells 10,000 bytes; every GET, "Range" or not, brings the first 9,000 without a length.
    HttpRoute shortBody;
    shortBody.body = patternBytes(9000);
    shortBody.headLength = 10000;
    // No Content-Length, and Range is ignored, so every retry gets the same 9000 bytes.
    shortBody.length = HttpRoute::Length::Absent;
    shortBody.range = HttpRoute::Range::Ignored;
    QTest::newRow("short body, Range ignored") << shortBody << false;
    // A length no file has, with the whole body: taken as no length, the body ends with the
    // connection.
    HttpRoute absurd;
    absurd.body = patternBytes(10000);
    absurd.length = HttpRoute::Length::Absent;
    // The largest qint64 as Content-Length, with the length the server would otherwise send left
    // out.
    absurd.headers.append({QByteArray("Content-Length"), QByteArray("9223372036854775807")});
    QTest::newRow("absurd length") << absurd << true;
}

void TestDownloadTask::hopelessServersEnd()
{
    QFETCH(HttpRoute, route);
    QFETCH(bool, finishes);
    m_server->setRoute("/h.bin", route);
    QElapsedTimer clock;
    clock.start();
    DownloadTask* task = startTask(m_server->url("/h.bin"));
    QVERIFY(task);
    QSignalSpy ended(task, &DownloadTask::signalDownloadFinished);
    QVERIFY(ended.wait(20000));
    // Either way the task must end within 15 s, without waiting on long retries.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    const ItemDC& item = m_model.items[task->id()];
    const int gets = getsOf(*m_server).size();
    QCOMPARE(readFile(task->fileName()), route.body); // what the server sends, kept
    if (finishes) {
        QCOMPARE(item.status(), ItemDC::eFINISHED);
        QCOMPARE(item.size(), qint64(route.body.size()));
        // A body that ends before the length its head gave is at times asked for once more by
        // Qt's HTTP layer itself, while the download settles with the first answer and its size.
        QVERIFY2(gets == 1 || gets == 2, qPrintable(QString::number(gets)));
        return;
    }
    QCOMPARE(item.status(), ItemDC::eERROR);
    QCOMPARE(item.errorCode(), 2);
    QCOMPARE(item.waitingTime(), 0); // the same answers would come again
    // A bounded number of retries before giving up.
    QVERIFY2(gets <= 5, qPrintable(QString::number(gets)));
    // Nothing runs on after the end.
    const int requests = m_server->requests().size();
    // Any timer left running would make a new request within this 1.5 s.
    QTest::qWait(1500);
    QCOMPARE(m_server->requests().size(), requests);
}

DRAVIK_TEST_MAIN(TestDownloadTask)
#include "tst_downloadtask.moc"
