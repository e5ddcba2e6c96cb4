/*
 * Runs the downloader against real server processes: an nginx instance serving files written once
 * per test case, a SOCKS5 relay, and a small in-process HTTP server. Each test builds a Transfer,
 * which wires a downloader to a recording observer, a fresh download folder and a network manager
 * that consults the configurable proxy factory. The test then starts or resumes a URL and waits
 * until the observer reports the end. The proxy settings are shared state: init switches the proxy
 * off before every test, and the proxy tests rewrite those settings before they build a Transfer.
 * Checks compare the recorded errors, prompts, file names and progress, and the bytes on disk,
 * with the originals.
 */
#include "common/download/downloader.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/residentmemory.h"
#include "common/utilities/settings.h"
#include "support/externalserver.h"
#include "support/httptestserver.h"
#include "support/recordingobserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using dravik_test::NginxServer;
using dravik_test::patternBytes;
using dravik_test::SocksProxy;
using Downloader = download::Downloader<download::speed_limitable_tag, 1>;
using utilities::Setting;

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

struct Transfer
{
    explicit Transfer(const QString& folder)
    {
        // The observer and save folder are set here, so both are in place before any Start or
        // Resume call.
        downloader.setObserver(&observer);
        downloader.setSaveFolder(folder);
        // Qt's application-wide proxy lookup sends loopback addresses past every proxy, so the
        // factory the program installs application-wide is given to the manager here.
        manager.setProxyFactory(new ConfigurableProxyFactory);
    }

    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    // Declared last, so it is built after the owner it is given and destroyed before the observer
    // and manager it was handed.
    Downloader downloader{&owner};
};

// The address is always loopback here; a caller that needs another address overwrites it
// afterwards.
void useProxy(bool on, quint16 port)
{
    utilities::writeSetting(Setting::UseProxy, on);
    utilities::writeSetting(Setting::ProxyAddress, "127.0.0.1");
    utilities::writeSetting(Setting::ProxyPort, port);
}

} // namespace

// The main paths against real programs: nginx serves, microsocks relays.
class TestDownloaderServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void download();
    void resumeAfterPartialFile();
    void completeFileIsFoundComplete();
    void redirects();
    void busyWindowThreadHoldsLittle();
    void basicAuthentication_data();
    void basicAuthentication();
    void throughSocks5_data();
    void throughSocks5();
    void failuresInWords();
    void proxyIsNeverBypassed_data();
    void proxyIsNeverBypassed();

private:
    // Holds the files and private trees that nginx serves for the whole test case.
    QTemporaryDir m_root;
    QByteArray m_data;
    QByteArray m_secret;
    std::unique_ptr<NginxServer> m_nginx;
    // Recreated in init and removed in cleanup, so each test starts with an empty save folder.
    std::unique_ptr<QTemporaryDir> m_downloads;
};

void TestDownloaderServers::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir(m_root.path()).mkpath("files"));
    QVERIFY(QDir(m_root.path()).mkpath("private"));
    // 3 * 1024 * 1024 + 17 = 3145745 bytes, a size that is no multiple of 1024.
    m_data = patternBytes(3 * 1024 * 1024 + 17, 'A');
    m_secret = patternBytes(200000, 'k');
    QVERIFY(writeFile(m_root.path() + "/files/data.bin", m_data));
    QVERIFY(writeFile(m_root.path() + "/private/secret.bin", m_secret));
    // Started only after both files are on disk, with m_root as the tree it serves.
    m_nginx = std::make_unique<NginxServer>(m_root.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
}

void TestDownloaderServers::init()
{
    // Every test begins with the proxy off and port 0; the proxy tests switch it on themselves.
    useProxy(false, 0);
    m_downloads = std::make_unique<QTemporaryDir>();
}

void TestDownloaderServers::cleanup()
{
    m_downloads.reset();
}

void TestDownloaderServers::download()
{
    Transfer transfer(m_downloads->path());
    transfer.downloader.Start(m_nginx->url("/files/data.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
    // With an empty third argument, the file is saved under the URL's last path segment, data.bin,
    // in the save folder.
    QCOMPARE(transfer.observer.fileNames, QStringList{m_downloads->path() + "/data.bin"});
    QCOMPARE(readFile(m_downloads->path() + "/data.bin"), m_data);
    QCOMPARE(transfer.downloader.totalBytes(), qint64(m_data.size()));
}

void TestDownloaderServers::resumeAfterPartialFile()
{
    const QString path = m_downloads->path() + "/data.bin";
    // The first 1000000 bytes are kept, so Resume has to ask for the remaining 2145745.
    QByteArray partial = m_data.left(1000000);
    partial[0] = '#'; // survives only if the file is continued, not rewritten
    QVERIFY(writeFile(path, partial));
    Transfer transfer(m_downloads->path());
    // Resume is given the path of the partial file and reports through its return value whether it
    // went ahead.
    QVERIFY(transfer.downloader.Resume(m_nginx->url("/files/data.bin"), &transfer.manager, path));
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    QCOMPARE(transfer.observer.finished, 1);
    QByteArray expected = m_data;
    expected[0] = '#';
    QCOMPARE(readFile(path), expected);
    // The last progress value is the full 3145745, so progress counts the bytes already on disk as
    // well as the 2145745 that were fetched.
    QCOMPARE(transfer.observer.progress.last(), qint64(m_data.size()));
}

void TestDownloaderServers::completeFileIsFoundComplete()
{
    // A restart that takes a finished file for a partial one (its record still there) asks for
    // the rest: nginx answers "416" with the whole size, and nothing is written.
    const QString path = m_downloads->path() + "/data.bin";
    {
        Transfer first(m_downloads->path());
        first.downloader.Start(m_nginx->url("/files/data.bin"), &first.manager, QString());
        QTRY_VERIFY_WITH_TIMEOUT(first.observer.ended(), 30000);
        QCOMPARE(first.observer.finished, 1);
    }
    // Captured to show later that the second run did not rewrite the file.
    const QDateTime written = QFileInfo(path).lastModified();
    Transfer again(m_downloads->path());
    QVERIFY(again.downloader.Resume(m_nginx->url("/files/data.bin"), &again.manager, path));
    QTRY_VERIFY_WITH_TIMEOUT(again.observer.ended(), 30000);
    QCOMPARE(again.observer.errors, (QList<QPair<int, QString>>()));
    QCOMPARE(again.observer.finished, 1);
    QCOMPARE(again.downloader.totalBytes(), qint64(m_data.size()));
    QCOMPARE(QFileInfo(path).lastModified(), written);
    QCOMPARE(readFile(path), m_data);
    // No second file appears beside data.bin.
    QCOMPARE(QDir(m_downloads->path()).entryList(QDir::Files), QStringList{"data.bin"});
}

void TestDownloaderServers::redirects()
{
    Transfer transfer(m_downloads->path());
    // Ten redirects are followed through to the file.
    transfer.downloader.Start(m_nginx->url("/redirect/10"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(readFile(m_downloads->path() + "/data.bin"), m_data);

    Transfer tooMany(m_downloads->path());
    tooMany.downloader.Start(m_nginx->url("/redirect/11"), &tooMany.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(tooMany.observer.ended(), 30000);
    // Eleven redirects end with error code 5, and the error text is the URL the chain leads to.
    QCOMPARE(tooMany.observer.errorCode(), 5);
    QCOMPARE(tooMany.observer.errorText(), m_nginx->url("/files/data.bin").toString());
}

void TestDownloaderServers::busyWindowThreadHoldsLittle()
{
    // While the thread the downloader runs on is busy (a loaded machine, a long paint), Qt's HTTP
    // thread goes on reading; what it reads waits in memory until it is written.
    const qint64 size = 64 * 1024 * 1024;
    // Resizing the new empty file creates 64 MiB of zero bytes without writing them.
    QFile big(m_root.path() + "/files/big.bin");
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(size));
    big.close();
    Transfer transfer(m_downloads->path());
    transfer.downloader.Start(m_nginx->url("/files/big.bin"), &transfer.manager, QString());
    // Waiting for the first progress report puts the transfer under way before the thread goes
    // busy.
    QTRY_VERIFY_WITH_TIMEOUT(!transfer.observer.progress.isEmpty(), 30000);
    const qint64 before = utilities::residentMemory().total;
    QThread::msleep(1500); // busy: no event is handled meanwhile
    const qint64 grown = utilities::residentMemory().total - before;
    // The allowed growth, 16 MiB, is a quarter of the file size.
    QVERIFY2(grown < 16 * 1024 * 1024, qPrintable(QString("%1 bytes more").arg(grown)));
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 60000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(QFileInfo(m_downloads->path() + "/big.bin").size(), size);
    // m_root outlives this test, so the big file is removed here.
    QFile::remove(big.fileName());
}

void TestDownloaderServers::basicAuthentication_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("right password") << "n9inx-pw" << true;
    QTest::newRow("wrong password") << "wrong" << false;
}

void TestDownloaderServers::basicAuthentication()
{
    QFETCH(QString, password);
    QFETCH(bool, succeeds);
    Transfer transfer(m_downloads->path());
    // The credentials the observer gives when it is prompted.
    transfer.observer.answer = {"alice", password};
    transfer.downloader.Start(m_nginx->url("/private/secret.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    // Both rows expect exactly one prompt, so a wrong password is not asked for again.
    QCOMPARE(transfer.observer.prompts, 1);
    if (succeeds) {
        QCOMPARE(transfer.observer.finished, 1);
        QCOMPARE(readFile(m_downloads->path() + "/secret.bin"), m_secret);
    } else {
        // A refused login ends with code 3 and the status in the text, and no file is left behind.
        QCOMPARE(transfer.observer.errorCode(), 3);
        QCOMPARE(transfer.observer.errorText(), QString("HTTP status: 401"));
        QVERIFY(!QFile::exists(m_downloads->path() + "/secret.bin"));
    }
}

void TestDownloaderServers::throughSocks5_data()
{
    QTest::addColumn<QString>("proxyUser");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("open proxy") << ""
                                << "" << 0 << true;
    QTest::newRow("proxy login") << "proxyuser"
                                 << "proxy-pw" << 1 << true;
    QTest::newRow("proxy login refused") << "proxyuser"
                                         << "bad" << 1 << false;
}

void TestDownloaderServers::throughSocks5()
{
    QFETCH(QString, proxyUser);
    QFETCH(QString, answer);
    QFETCH(int, prompts);
    QFETCH(bool, succeeds);
    SocksProxy proxy(proxyUser, "proxy-pw");
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));

    // With the proxy switched on but down, nothing gets through: the setting is obeyed.
    useProxy(true, proxy.port() == 1 ? 2 : 1);
    Transfer blocked(m_downloads->path());
    blocked.downloader.Start(m_nginx->url("/files/data.bin"), &blocked.manager, "blocked.bin");
    QTRY_VERIFY_WITH_TIMEOUT(blocked.observer.ended(), 30000);
    // An unreachable proxy gives error code 2 instead of a direct connection.
    QCOMPARE(blocked.observer.errorCode(), 2);

    useProxy(true, proxy.port());
    Transfer transfer(m_downloads->path());
    // In the open-proxy row the empty answer is never used, since no prompt is expected.
    transfer.observer.answer = {proxyUser, answer};
    transfer.downloader.Start(m_nginx->url("/files/data.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    QCOMPARE(transfer.observer.prompts, prompts);
    if (succeeds) {
        QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
        QCOMPARE(readFile(m_downloads->path() + "/data.bin"), m_data);
    } else {
        // A refused proxy login also gives code 2, and nothing is saved.
        QCOMPARE(transfer.observer.errorCode(), 2);
        QVERIFY(!QFile::exists(m_downloads->path() + "/data.bin"));
    }
}

void TestDownloaderServers::failuresInWords()
{
    // A certificate nobody vouches for; the text is Qt's own.
    NginxServer::Options options;
    options.tls = true;
    NginxServer tls(m_root.path(), options);
    QVERIFY2(tls.start(), qPrintable(tls.error()));
    Transfer transfer(m_downloads->path());
    transfer.downloader.Start(tls.url("/files/data.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 30000);
    // A failed TLS handshake is reported with the same code 2 as the proxy failures.
    QCOMPARE(transfer.observer.errorCode(), 2);
    QVERIFY2(transfer.observer.errorText().startsWith("Network error: SSL handshake failed"),
             qPrintable(transfer.observer.errorText()));

    // A write the file system refuses, as on a full disk: the system's reason. A file size limit
    // stands in for the full disk (same short write, then "File too large").
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the process.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // With the limit at 1000000 bytes, the first 1000000 of the 3145745 bytes reach the disk.
    small.rlim_cur = 1000000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    Transfer full(m_downloads->path());
    full.downloader.Start(m_nginx->url("/files/data.bin"), &full.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(full.observer.ended(), 30000);
    // The limit and the handler are restored before any check can end the test early, so later
    // tests run without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    // The file system's refusal is reported as code 6, with the system's text for EFBIG.
    QCOMPARE(full.observer.errorCode(), 6);
    QCOMPARE(full.observer.errorText(), QString::fromLocal8Bit(strerror(EFBIG)));
    // What was written stays for the next attempt.
    QCOMPARE(readFile(m_downloads->path() + "/data.bin"), m_data.left(1000000));
}

void TestDownloaderServers::proxyIsNeverBypassed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("down");
    // Only this row looks for a free port; the other two keep 1080 with a host that does not
    // resolve or with no address at all.
    QTest::newRow("proxy down") << "127.0.0.1" << true;
    QTest::newRow("proxy host unknown") << "no-such-proxy.invalid" << false;
    QTest::newRow("no proxy address") << "" << false;
}

void TestDownloaderServers::proxyIsNeverBypassed()
{
    QFETCH(QString, address);
    QFETCH(bool, down);
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute route;
    route.body = patternBytes(5000);
    server.setRoute("/direct.bin", route);
    quint16 port = 1080;
    if (down) {
        QTcpServer probe; // a port that nothing listens on once the probe is gone
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // The port is read while the probe still listens, before it is released at the end of the
        // block.
        port = probe.serverPort();
    }
    useProxy(true, port);
    // Overrides the loopback address that useProxy has just written.
    utilities::writeSetting(Setting::ProxyAddress, address);

    // As the program runs: the factory installed application-wide, and a host that Qt does not
    // take for loopback (so that it asks the factory) but that reaches the test server.
    QNetworkProxyFactory::setApplicationProxyFactory(new ConfigurableProxyFactory);
    QUrl url = server.url("/direct.bin");
    url.setHost("0.0.0.0");
    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    Downloader downloader(&owner);
    downloader.setObserver(&observer);
    downloader.setSaveFolder(m_downloads->path());
    downloader.Start(url, &manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 30000);
    // Cleared before the checks, so a failing check cannot leave the factory installed for later
    // tests.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    // No request reached the server in any row, so a failing proxy is never answered with a direct
    // connection.
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(observer.errorCode(), 2);
    QVERIFY2(observer.errorText().contains("proxy", Qt::CaseInsensitive),
             qPrintable(observer.errorText()));
    // A download refused at the proxy leaves no file in the save folder.
    QCOMPARE(QDir(m_downloads->path()).entryList(QDir::Files), QStringList());
}

DRAVIK_TEST_MAIN(TestDownloaderServers)
#include "tst_downloader_servers.moc"
