/*
 * Tests the traffic limiter at two levels. DeliverySchedule and bytesForDelivery are driven with
 * scripted inputs, and real downloads of a 64 MiB file from local nginx servers over HTTP, HTTPS
 * and a SOCKS5 proxy are judged by how fast their files grow. Each Transfer bundles its own
 * network manager, observer and speed-limited downloader. writtenRates runs the event loop and
 * turns file growth between two moments into KiB/s, which the tests hold to 85 to 105 percent of
 * the set limit. Separate tests show that only replies registered with an interceptor are held
 * back.
 */
#include "common/download/downloader.h"
#include "common/traffic_limitation/deliveryschedule.h"
#include "common/traffic_limitation/intercepttimer.h"
#include "common/traffic_limitation/trafficcontrol.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/settings.h"
#include "support/externalserver.h"
#include "support/httptestserver.h"
#include "support/recordingobserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

using dravik_test::NginxServer;
using dravik_test::patternBytes;
using dravik_test::SocksProxy;
using traffic_limitation::DeliverySchedule;
using Downloader = download::Downloader<download::speed_limitable_tag, 1>;

using dravik_test::writeFile;

namespace {

struct Transfer
{
    // Observer and folder are set before any Start call; the proxy factory is installed only when
    // asked for, so every other transfer connects directly.
    explicit Transfer(const QString& folder, bool proxy = false)
    {
        downloader.setObserver(&observer);
        downloader.setSaveFolder(folder);
        if (proxy) {
            // Qt's application-wide lookup sends loopback traffic past every proxy.
            manager.setProxyFactory(new ConfigurableProxyFactory);
        }
    }

    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    // Declared last, the downloader is built after the manager, owner and observer and destroyed
    // before them.
    Downloader downloader{&owner};
};

// Lets the event loop run until `clock` shows `ms` (transfers proceed meanwhile).
void runUntil(const QElapsedTimer& clock, qint64 ms)
{
    // Each processEvents call returns after at most 20 ms, so the clock is checked often and
    // overshoots by little.
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

// What the downloads wrote to their files between two moments, in KiB/s each.
QList<double> writtenRates(const QStringList& paths, const QElapsedTimer& clock, qint64 fromMs,
                           qint64 toMs)
{
    // The sizes are divided by the time that really passed between the two readings: on a busy
    // machine the event loop may come back well after the moment asked for.
    runUntil(clock, fromMs);
    QList<qint64> before;
    for (const QString& path : paths) {
        before.append(fileSize(path));
    }
    const qint64 startedMs = clock.elapsed();
    runUntil(clock, toMs);
    QList<qint64> after;
    for (const QString& path : paths) {
        after.append(fileSize(path));
    }
    // Example: 200 KiB at the first reading, 1000 KiB at the second, 4 s between them gives (1000
    // - 200) / 4 = 200 KiB/s.
    const double seconds = double(clock.elapsed() - startedMs) / 1000.0;
    QList<double> rates;
    for (int i = 0; i < paths.size(); ++i) {
        rates.append(double(after[i] - before[i]) / 1024.0 / seconds);
    }
    return rates;
}

// The first second is left out of every measured window, so the first delivery, which passes at
// once, does not count; the window then runs four seconds to kWindowEnd.
constexpr qint64 kFirstSecond = 1000;
constexpr qint64 kWindowEnd = 5000;

} // namespace

class TestTrafficLimiter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void schedule_data();
    void schedule();
    void deliverySize_data();
    void deliverySize();
    void onlyRegisteredLimitedRepliesWait();

    void holdsOneDownload_data();
    void holdsOneDownload();
    void sharesAmongThree();
    void unlimitedAndLimitChange();
    void headAndUnregisteredRepliesNeverWait();

private:
    QTemporaryDir m_root;
    std::unique_ptr<NginxServer> m_http;
    std::unique_ptr<NginxServer> m_https;
    std::unique_ptr<SocksProxy> m_socks;
    std::unique_ptr<QTemporaryDir> m_downloads;
};

void TestTrafficLimiter::initTestCase()
{
    QVERIFY(QDir(m_root.path()).mkpath("files"));
    // 64 MiB takes minutes at the limits used, so limited downloads are still running when they
    // are measured.
    QVERIFY(writeFile(m_root.path() + "/files/big.bin", patternBytes(64 * 1024 * 1024)));
    m_http = std::make_unique<NginxServer>(m_root.path());
    QVERIFY2(m_http->start(), qPrintable(m_http->error()));
    NginxServer::Options tls;
    tls.tls = true;
    m_https = std::make_unique<NginxServer>(m_root.path(), tls);
    QVERIFY2(m_https->start(), qPrintable(m_https->error()));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The TLS server's certificate is added to the default configuration, so HTTPS replies of
    // every manager accept it.
    ssl.addCaCertificates(m_https->certificatePath());
    QSslConfiguration::setDefaultConfiguration(ssl);
    m_socks = std::make_unique<SocksProxy>();
    QVERIFY2(m_socks->start(), qPrintable(m_socks->error()));
    // These settings point the proxy at the local SOCKS server; only transfers built with proxy
    // set install ConfigurableProxyFactory.
    utilities::writeSetting(utilities::Setting::UseProxy, true);
    utilities::writeSetting(utilities::Setting::ProxyAddress, "127.0.0.1");
    utilities::writeSetting(utilities::Setting::ProxyPort, m_socks->port());
}

void TestTrafficLimiter::init()
{
    // A fresh folder per test keeps file names such as one.bin from meeting files of an earlier
    // row.
    m_downloads = std::make_unique<QTemporaryDir>();
}

// Each row is a script of steps on one schedule: "n L t" is a notification with limit L at time t
// and the expected action; "d B t" a delivery of B pending bytes at time t with the expected wait.
void TestTrafficLimiter::schedule_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("expected");
    const int deliver = int(DeliverySchedule::Action::Deliver);
    const int drop = int(DeliverySchedule::Action::Drop);
    const int unlimited = int(DeliverySchedule::Action::Unlimited);
    // Trace with limit 10 KiB/s: 10240 pending bytes are 1 s of traffic, so the wait is 1000 ms; a
    // notification arriving within that wait is dropped.
    QTest::newRow("first notification at once, then the wait")
        << QStringList{"n 10 0", "d 10240 0", "n 10 10"} << QList<int>{deliver, 1000, drop};
    QTest::newRow("time passed is taken off")
        << QStringList{"n 10 0", "d 10240 300"} << QList<int>{deliver, 700};
    // 1048576 bytes at 100 KiB/s would take 10.24 s, cut to the 5000 ms cap.
    QTest::newRow("capped at five seconds")
        << QStringList{"n 100 0", "d 1048576 0"} << QList<int>{deliver, 5000};
    // The first wait was due at 1000 ms but the delivery comes at 1200, so the 200 ms of lateness
    // is taken off the next 1000 ms wait.
    QTest::newRow("carry makes up for a late timer")
        << QStringList{"n 10 0", "d 10240 0", "d 10240 1200"} << QList<int>{deliver, 1000, 800};
    // 1024 bytes at 10 KiB/s are 100 ms; by 3000 ms the next delivery is long overdue, so the wait
    // is 0.
    QTest::newRow("overdue bytes: deliver again at once")
        << QStringList{"n 10 0", "d 1024 0", "d 1024 3000"} << QList<int>{deliver, 100, 0};
    // A delivery with nothing pending returns -1 and leaves the schedule idle, so the next
    // notification delivers at once.
    QTest::newRow("nothing pending: idle, next at once")
        << QStringList{"n 10 0", "d 0 0", "n 10 50"} << QList<int>{deliver, -1, deliver};
    // The limit 20 set at 100 ms leaves the running wait alone; the next 10240 bytes take 500 ms
    // at 20 KiB/s.
    QTest::newRow("new limit counts from the next delivery")
        << QStringList{"n 10 0", "d 10240 0", "n 20 100", "d 10240 1000"}
        << QList<int>{deliver, 1000, drop, 500};
    // Limit 0 answers Unlimited; a later limit starts afresh with no carry, so 10240 bytes at 10
    // KiB/s again wait 1000 ms.
    QTest::newRow("limit 0 is unlimited, later fresh")
        << QStringList{"n 10 0", "d 10240 0", "n 0 10", "n 10 5000", "d 10240 5000"}
        << QList<int>{deliver, 1000, unlimited, deliver, 1000};
}

void TestTrafficLimiter::schedule()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, expected);
    QCOMPARE(steps.size(), expected.size());
    DeliverySchedule schedule;
    for (int i = 0; i < steps.size(); ++i) {
        // Each step splits into kind, value and time in ms; a delivery's value is its pending byte
        // count, a notification's is the limit in KiB/s.
        const QStringList parts = steps[i].split(' ');
        const qint64 value = parts[1].toLongLong();
        const qint64 time = parts[2].toLongLong();
        int result = 0;
        if (parts[0] == "n") {
            result = int(schedule.onNotification(int(value), time));
        } else {
            schedule.onWaitEnded(); // a delivery follows the end of a wait (or none)
            result = schedule.onDelivered(value, time);
        }
        // Actions and waits are both compared as ints, so one expected list holds both kinds of
        // result.
        QVERIFY2(result == expected[i],
                 qPrintable(QString("step %1 (%2): %3").arg(i).arg(steps[i]).arg(result)));
    }
}

// A proxied reply cannot be held in its socket, so what Qt has taken in beyond the memory bound
// goes out at once instead of piling up for the length of the download.
void TestTrafficLimiter::deliverySize_data()
{
    using traffic_limitation::kMaxPacedInMemory;
    QTest::addColumn<qint64>("available");
    QTest::addColumn<int>("limitKbs");
    QTest::addColumn<bool>("holdInSocket");
    QTest::addColumn<qint64>("expected");
    // A share is a quarter second of the limit: 100 KiB/s × 1024 / 4 = 25600 bytes.
    QTest::newRow("a share of the limit") << qint64(1 << 20) << 100 << true << qint64(25600);
    // With less than a share available, all of it goes.
    QTest::newRow("less than a share") << qint64(1000) << 100 << true << qint64(1000);
    QTest::newRow("held in the socket, never more than a share")
        << kMaxPacedInMemory * 2 << 100 << true << qint64(25600);
    QTest::newRow("proxied, under the bound") << kMaxPacedInMemory << 100 << false << qint64(25600);
    // The 8 MiB beyond the bound go out in one delivery, more than the share.
    QTest::newRow("proxied, beyond the bound")
        << kMaxPacedInMemory + (8 << 20) << 100 << false << qint64(8 << 20);
}

void TestTrafficLimiter::deliverySize()
{
    QFETCH(qint64, available);
    QFETCH(int, limitKbs);
    QFETCH(bool, holdInSocket);
    QFETCH(qint64, expected);
    QCOMPARE(traffic_limitation::bytesForDelivery(available, limitKbs, holdInSocket), expected);
}

void TestTrafficLimiter::onlyRegisteredLimitedRepliesWait()
{
    struct CountingInterceptor : traffic_limitation::ISocketReadInterceptor
    {
        // Returning true keeps the notification, so the reader is not called.
        bool intercept(QNetworkReply*, const Reader&) override
        {
            ++calls;
            return take;
        }
        int calls = 0;
        bool take = true;
    };
    dravik_test::HttpTestServer server;
    QNetworkAccessManager manager;
    QNetworkReply* registered = manager.get(QNetworkRequest(server.url("/a")));
    QNetworkReply* other = manager.head(QNetworkRequest(server.url("/a")));
    auto interceptor = std::make_shared<CountingInterceptor>();
    traffic_limitation::registerReceiver(registered, interceptor);
    // registered is a field of the interface, set by registerReceiver.
    QVERIFY(interceptor->registered);

    int reads = 0;
    // The HEAD reply was never registered, so its reader runs at once and the interceptor is not
    // asked.
    traffic_limitation::interceptReadNotification(other, [&](qint64) { ++reads; });
    QCOMPARE(reads, 1); // never delayed
    traffic_limitation::interceptReadNotification(registered, [&](qint64) { ++reads; });
    QCOMPARE(reads, 1); // held by the interceptor
    interceptor->take = false;
    traffic_limitation::interceptReadNotification(registered, [&](qint64) { ++reads; });
    QCOMPARE(reads, 2);
    // Only the two notifications of the registered reply reach the interceptor.
    QCOMPARE(interceptor->calls, 2);

    delete registered; // the entry goes with the reply
    QVERIFY(!traffic_limitation::findReceiver(registered));
    delete other;
}

void TestTrafficLimiter::holdsOneDownload_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("http") << "http";
    QTest::newRow("https") << "https";
    QTest::newRow("socks5") << "socks5";
}

void TestTrafficLimiter::holdsOneDownload()
{
    QFETCH(QString, way);
    const int limit = 200;
    // Only the socks5 row routes through the proxy; the https row picks the TLS server.
    Transfer transfer(m_downloads->path(), way == "socks5");
    transfer.downloader.setSpeedLimit(limit);
    const NginxServer& server = way == "https" ? *m_https : *m_http;
    QElapsedTimer clock;
    clock.start();
    transfer.downloader.Start(server.url("/files/big.bin"), &transfer.manager, "one.bin");
    const double rate =
        writtenRates({m_downloads->path() + "/one.bin"}, clock, kFirstSecond, kWindowEnd).first();
    // At 200 KiB/s the 64 MiB file cannot be done within the window, so an ended download here
    // means the limit was not applied.
    QVERIFY(!transfer.observer.ended());
    qInfo("%s at %d KiB/s: %.1f KiB/s", qPrintable(way), limit, rate);
    // For a limit of 200 the rate must lie between 170 and 210 KiB/s.
    QVERIFY2(rate >= 0.85 * limit && rate <= 1.05 * limit, qPrintable(QString::number(rate)));
    transfer.downloader.Cancel();
}

void TestTrafficLimiter::sharesAmongThree()
{
    // One large and two tiny limits on separate managers: the tiny ones must be neither starved
    // nor let through faster than the large one allows.
    const int limits[] = {994, 2, 2};
    std::vector<std::unique_ptr<Transfer>> transfers;
    QStringList paths;
    QElapsedTimer clock;
    clock.start();
    for (int limit : limits) {
        // paths.size() before the append numbers the files share0.bin, share1.bin and share2.bin.
        paths.append(m_downloads->path() + QString("/share%1.bin").arg(paths.size()));
        transfers.push_back(std::make_unique<Transfer>(m_downloads->path()));
        transfers.back()->downloader.setSpeedLimit(limit);
        transfers.back()->downloader.Start(m_http->url("/files/big.bin"),
                                           &transfers.back()->manager,
                                           QFileInfo(paths.last()).fileName());
    }
    const QList<double> rates = writtenRates(paths, clock, kFirstSecond, kWindowEnd);
    double total = 0;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!transfers[i]->observer.ended());
        total += rates[i];
        transfers[i]->downloader.Cancel();
    }
    qInfo("shares 994/2/2: %.1f / %.1f / %.1f KiB/s", rates[0], rates[1], rates[2]);
    QVERIFY2(rates[0] >= 0.85 * 994 && rates[0] <= 1.05 * 994,
             qPrintable(QString::number(rates[0])));
    // Each small download stays within twice its 2 KiB/s limit, yet it gets some bytes.
    QVERIFY2(rates[1] <= 4 && rates[2] <= 4,
             qPrintable(QString("%1 %2").arg(rates[1]).arg(rates[2])));
    QVERIFY(rates[1] > 0 && rates[2] > 0);
    // The limits add up to 998, so the total may reach 1050 KiB/s.
    QVERIFY2(total <= 1.05 * 1000, qPrintable(QString::number(total)));
}

void TestTrafficLimiter::unlimitedAndLimitChange()
{
    Transfer transfer(m_downloads->path());
    // Limit 0 means no limit, as the Unlimited row of the schedule test shows.
    transfer.downloader.setSpeedLimit(0);
    transfer.downloader.Start(m_http->url("/files/big.bin"), &transfer.manager, QString());
    // Unlimited on loopback: the 64 MiB arrive far faster than any limit of this test.
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 60000);
    QCOMPARE(transfer.observer.finished, 1);

    Transfer changed(m_downloads->path());
    changed.downloader.setSpeedLimit(400);
    QElapsedTimer clock;
    clock.start();
    changed.downloader.Start(m_http->url("/files/big.bin"), &changed.manager, "changed.bin");
    const QStringList path{m_downloads->path() + "/changed.bin"};
    // The seconds count from the first bytes: on a busy machine the request may take a while,
    // and the first delivery, which passes at once, must stay out of the measured window.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path.first()).size() > 0, 10000);
    // The clock restarts at the first bytes, so both windows below count from there.
    clock.restart();
    const double before = writtenRates(path, clock, 1000, 3000).first();
    // The second window starts one second after the change, leaving the change-over out of the
    // measurement.
    changed.downloader.setSpeedLimit(100);
    const double after = writtenRates(path, clock, 4000, 7000).first();
    qInfo("limit 400 then 100: %.1f then %.1f KiB/s", before, after);
    QVERIFY2(before >= 0.85 * 400 && before <= 1.05 * 400, qPrintable(QString::number(before)));
    QVERIFY2(after >= 0.85 * 100 && after <= 1.05 * 100, qPrintable(QString::number(after)));
    changed.downloader.setSpeedLimit(0); // lifted: it finishes
    QTRY_VERIFY_WITH_TIMEOUT(changed.observer.ended(), 60000);
    QCOMPARE(changed.observer.finished, 1);
}

void TestTrafficLimiter::headAndUnregisteredRepliesNeverWait()
{
    Transfer limited(m_downloads->path());
    // At 2 KiB/s this download stays far from finishing while the other reply is read.
    limited.downloader.setSpeedLimit(2);
    limited.downloader.Start(m_http->url("/files/big.bin"), &limited.manager, "limited.bin");
    // The downloader's own HEAD request is not registered and ends at once.
    QNetworkReply* head = nullptr;
    // QTRY_VERIFY reruns the lambda on each try, assigning head until a HEAD reply of this manager
    // appears.
    QTRY_VERIFY((head = [&]() -> QNetworkReply* {
        for (QNetworkReply* reply : limited.manager.findChildren<QNetworkReply*>()) {
            if (reply->operation() == QNetworkAccessManager::HeadOperation) {
                return reply;
            }
        }
        return nullptr;
    }()));
    QVERIFY(!traffic_limitation::findReceiver(head));
    // Another reply of the same manager runs at full speed meanwhile.
    QNetworkReply* other = limited.manager.get(QNetworkRequest(m_http->url("/files/big.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(other->isFinished(), 60000);
    QCOMPARE(other->error(), QNetworkReply::NoError);
    QCOMPARE(other->readAll().size(), 64 * 1024 * 1024);
    QVERIFY(!limited.observer.ended());
    // The limited download stays below 1 MiB while the other reply moves all 64 MiB, so the limit
    // still held during that time.
    QVERIFY(fileSize(m_downloads->path() + "/limited.bin") < 1024 * 1024);
    limited.downloader.Cancel();
    delete other;
}

DRAVIK_TEST_MAIN(TestTrafficLimiter)
#include "tst_trafficlimiter.moc"
