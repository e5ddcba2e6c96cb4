// Plain links under the scheduler with real download tasks, against the fault-injecting test
// server: downloads report to their items, a failed one comes back after its wait, and a payload
// that is a torrent file becomes a torrent item (the torrent session stays on loopback).
#include "common/download/detail/partialfilerecord.h"
#include "common/download/linkcredentials.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "dialogs/logindialog.h"
#include "dialogs/logindialogprompt.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadtask.h"
#include "downloads/treeitem.h"
#include "support/httptestserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTcpServer>
#include <QTimer>

#include <libtorrent/torrent_status.hpp>

using dravik_test::HttpRoute;
using dravik_test::HttpTestServer;
using dravik_test::LoggedRequest;
using dravik_test::patternBytes;

using dravik_test::readFile;

namespace {

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

TreeItem* lastItem()
{
    return root()->childCount() ? root()->child(root()->childCount() - 1) : nullptr;
}

} // namespace

class TestDownloadManagerHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linksDownloadAndReportToTheirItems();
    void failedLinkComesBackAfterItsWait();
    void silentServersFreeTheirPlaces();
    void torrentPayload_data();
    void torrentPayload();
    void speedLimitHoldsFromTheStart();
    void passwordInLinkStaysInMemory();
    void retryLeavesAnotherItemsFile();
    void recordStaysUntilTheFinishedListIsStored();
    void busyServersAreAskedLessAndEnd_data();
    void busyServersAreAskedLessAndEnd();
    void startingAgainForgetsEarlierAnswers();

private:
    // Fails or finishes the next attempt of `item`: the first at once, every later one once the
    // scheduler's clock says its wait is over (and not before). The item's wait after a failure,
    // or -1 once it finished.
    int nextAttempt(TreeItem* item, int attempt);

    QString m_downloads;
    LoginDialogPrompt m_loginPrompt;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<DownloadManager> m_manager;
    qint64 m_clockAheadMs = 0; // how far the scheduler's clock runs ahead
};

void TestDownloadManagerHttp::initTestCase()
{
    m_downloads = dravik_test::TestEnvironment::root() + QStringLiteral("/downloads");
    QDir().mkpath(m_downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    dravik_test::installLoopbackSession();
    download::LoginPrompt::setInstance(&m_loginPrompt);
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDownloadManagerHttp::init()
{
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, 5);
    m_server = std::make_unique<HttpTestServer>();
    m_manager = std::make_unique<DownloadManager>();
    m_clockAheadMs = 0;
    m_manager->setClock(
        [this] { return QDateTime::currentDateTimeUtc().addMSecs(m_clockAheadMs); });
}

void TestDownloadManagerHttp::cleanup()
{
    while (root()->childCount() > 0) {
        QVERIFY(model()->removeItemById(root()->child(0)->id(), 0));
    }
    m_manager.reset();
    m_server.reset();
}

void TestDownloadManagerHttp::linksDownloadAndReportToTheirItems()
{
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, 2);
    QStringList links;
    QList<QByteArray> bodies;
    for (const char name : {'a', 'b', 'c'}) {
        HttpRoute slow;
        slow.body = patternBytes(120000, name);
        slow.chunkSize = 8000;
        // 1.5 s: long enough for a measured speed. The second ends well after the first, so
        // that the third is seen to take the first place that is free.
        slow.chunkIntervalMs = name == 'b' ? 150 : 100;
        const QByteArray path = "/files/" + QByteArray(1, name) + ".bin";
        m_server->setRoute(path, slow);
        links << m_server->url(QString::fromLatin1(path)).toString();
        bodies << slow.body;
    }

    QObject watching; // the watchers below go with this test
    // What the items showed along the way.
    QHash<int, float> fastest;
    QHash<int, QList<qint64>> progress;
    int finishedWhenThirdStarted = -1;
    connect(model(), &QAbstractItemModel::dataChanged, &watching, [&](const QModelIndex& index) {
        const TreeItem* item = model()->itemFromIndex(index);
        fastest[item->id()] = std::max(fastest.value(item->id()), item->downloadSpeed());
        QList<qint64>& seen = progress[item->id()];
        if (seen.isEmpty() || seen.last() != item->sizeCurrDownl()) {
            seen.append(item->sizeCurrDownl());
        }
    });
    connect(model(), &DownloadCollectionModel::statusChanged, &watching, [&] {
        if (root()->childCount() == 3 && root()->child(2)->status() == ItemDC::eDOWNLOADING &&
            finishedWhenThirdStarted < 0) {
            finishedWhenThirdStarted = 0;
            for (int i = 0; i < 2; ++i) {
                finishedWhenThirdStarted += root()->child(i)->status() == ItemDC::eFINISHED;
            }
        }
    });

    // As the main window does with new links.
    model()->addItemsToModel(links, DownloadType::Unknown);
    m_manager->startLoad();
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        ids << root()->child(i)->id();
    }
    QCOMPARE(root()->child(0)->status(), ItemDC::eDOWNLOADING);
    QCOMPARE(root()->child(1)->status(), ItemDC::eDOWNLOADING);
    QCOMPARE(root()->child(2)->status(), ItemDC::eCONNECTING); // prepared, waiting for a place
    QCOMPARE(model()->index(2, DownloadCollectionModel::StatusColumn).data().toString(),
             QStringLiteral("Connecting..."));

    for (int i = 0; i < 3; ++i) {
        const TreeItem* item = root()->child(i);
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 20000);
        QCOMPARE(item->size(), qint64(120000));
        QCOMPARE(item->sizeCurrDownl(), qint64(120000));
        QCOMPARE(item->downloadedFileName(),
                 m_downloads + QStringLiteral("/%1.bin").arg(QChar('a' + i)));
        QCOMPARE(readFile(item->downloadedFileName()), bodies[i]);
        QVERIFY2(fastest.value(ids[i]) > 0, qPrintable(QString::number(i)));
        QVERIFY2(progress.value(ids[i]).size() > 2, qPrintable(QString::number(i)));
        QVERIFY(std::is_sorted(progress[ids[i]].begin(), progress[ids[i]].end()));
    }
    QCOMPARE(finishedWhenThirdStarted, 1);
    QTRY_VERIFY(!m_manager->hasTasks());
}

void TestDownloadManagerHttp::failedLinkComesBackAfterItsWait()
{
    // An error page first ("Invalid content": retried after 10 s), the file afterwards. The
    // scheduler's clock runs 9.5 s ahead, so the retry is due half a second after the failure.
    HttpRoute page;
    page.contentType = "text/html";
    page.body = "Busy, try again later\n";
    m_server->setRoute("/flaky.bin", page);
    HttpRoute file;
    file.body = patternBytes(50000, 'f');
    QObject watching;
    QElapsedTimer sinceFirst;
    qint64 retryAfterMs = -1;
    connect(m_server.get(), &HttpTestServer::requestReceived, &watching, [&] {
        const LoggedRequest& request = m_server->requests().last();
        if (request.method != "GET") {
            return;
        }
        if (!sinceFirst.isValid()) {
            sinceFirst.start();
            m_server->setRoute("/flaky.bin", file);
        } else if (retryAfterMs < 0) {
            retryAfterMs = sinceFirst.elapsed();
        }
    });
    m_manager->setClock([] { return QDateTime::currentDateTimeUtc().addMSecs(9500); });

    model()->addItemsToModel({m_server->url("/flaky.bin").toString()}, DownloadType::Unknown);
    m_manager->startLoad();
    TreeItem* item = lastItem();
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eERROR, 10000);
    QCOMPARE(item->errorCode(), 4);
    QCOMPARE(item->waitingTime(), 10);
    QCOMPARE(item->errorDescription(), QStringLiteral("Busy, try again later"));

    // Nothing else happens in the program meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 5000);
    QVERIFY2(retryAfterMs >= 400, qPrintable(QString::number(retryAfterMs)));
    QCOMPARE(readFile(item->downloadedFileName()), file.body);
    QVERIFY(m_server->requestsFor("/flaky.bin").size() >= 2);
}

void TestDownloadManagerHttp::silentServersFreeTheirPlaces()
{
    // Five links whose server takes the request and never answers fill the five places; the
    // sixth, good one gets a place once they have failed for their silence.
    download::DownloaderSettings quick;
    quick.idleTimeoutMs = 1000;
    m_manager->setTaskFactory([quick](int id, const QString& url, QObject* owner) {
        return new DownloadTask(id, url, owner, quick);
    });
    HttpRoute silent;
    silent.silent = true;
    QStringList links;
    for (int i = 0; i < 5; ++i) {
        const QByteArray path = "/silent/" + QByteArray::number(i) + ".bin";
        m_server->setRoute(path, silent);
        links << m_server->url(QString::fromLatin1(path)).toString();
    }
    HttpRoute good;
    good.body = patternBytes(20000, 'g');
    m_server->setRoute("/good.bin", good);
    links << m_server->url("/good.bin").toString();
    model()->addItemsToModel(links, DownloadType::Unknown);
    m_manager->startLoad();
    TreeItem* last = lastItem();
    QCOMPARE(last->status(), ItemDC::eCONNECTING); // prepared, waiting for a place
    QTRY_COMPARE_WITH_TIMEOUT(last->status(), ItemDC::eFINISHED, 15000);
    QCOMPARE(readFile(last->downloadedFileName()), good.body);
    // The good one took the first place that was free: the others may still be waiting out
    // their silence.
    for (int row = 0; row < 5; ++row) {
        const TreeItem* item = root()->child(row);
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eERROR, 10000);
        QCOMPARE(item->errorCode(), 2);
        QCOMPARE(item->waitingTime(), 10);
        QCOMPARE(item->errorDescription(), QStringLiteral("Network error: no data for 1 s"));
    }
}

void TestDownloadManagerHttp::torrentPayload_data()
{
    QTest::addColumn<bool>("valid");
    QTest::newRow("a torrent file becomes a torrent item") << true;
    QTest::newRow("one that only begins like one keeps its item with an error") << false;
}

void TestDownloadManagerHttp::torrentPayload()
{
    QFETCH(bool, valid);
    // Made here; with a tracker its first key is "announce", which is how a payload is known.
    const dravik_test::MadeTorrent made =
        dravik_test::makeTorrent(dravik_test::TestEnvironment::root() + QStringLiteral("/served"),
                                 QStringLiteral("served.bin"), {}, true, 40000,
                                 QStringLiteral("http://127.0.0.1:9/announce"));
    HttpRoute route;
    route.contentType = "application/x-bittorrent";
    route.body = valid ? readFile(made.torrentPath)
                       : QByteArray("d8:announce26:http://127.0.0.1:9/announce4:infod4:name");
    QVERIFY(route.body.startsWith("d8:announce"));
    m_server->setRoute("/fetched.torrent", route);

    model()->addItemsToModel({m_server->url("/fetched.torrent").toString()}, DownloadType::Unknown);
    const int plainId = lastItem()->id();
    QCOMPARE(lastItem()->downloadType(), DownloadType::RemoteUrl);
    m_manager->startLoad();

    if (valid) {
        // The plain item leaves the list once the torrent item is in it, and the scheduler
        // starts the torrent.
        QTRY_VERIFY_WITH_TIMEOUT(!model()->findItemById(plainId), 10000);
        QCOMPARE(root()->childCount(), 1);
        TreeItem* torrent = lastItem();
        QCOMPARE(torrent->downloadType(), DownloadType::TorrentFile);
        const lt::sha1_hash hash = made.v1();
        QCOMPARE(torrent->hash(),
                 QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toBase64()));
        QCOMPARE(torrent->downloadedFileName(), QStringLiteral("served.bin"));
        QTRY_VERIFY(torrent->status() != ItemDC::eQUEUED);
        QTRY_VERIFY(!(TorrentManager::instance()->handleFor(torrent->id()).status({}).flags &
                      lt::torrent_flags::paused));
    } else {
        TreeItem* item = model()->findItemById(plainId);
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eERROR, 10000);
        QCOMPARE(root()->childCount(), 1);
        QCOMPARE(item->errorCode(), 4);
        QCOMPARE(item->waitingTime(), 0); // the same bytes would come again
        // The list says why the payload is no torrent.
        const QString why =
            QStringLiteral("not a valid torrent file: missing or invalid 'info' section in "
                           "torrent file");
        QCOMPARE(item->errorDescription(), why);
        const QModelIndex status = model()->index(0, DownloadCollectionModel::StatusColumn);
        QCOMPARE(status.data().toString(), "Error: " + why);
        QCOMPARE(status.data(Qt::ToolTipRole).toString(), "Invalid content\n" + why);
        QVERIFY(QFile::exists(item->downloadedFileName())); // kept for a look
    }
}

void TestDownloadManagerHttp::speedLimitHoldsFromTheStart()
{
    // 12 KB/s over three downloads: the top one gets 6, the others 2 each. The top one is served
    // slowly (about 2 s); the others are there at once and could be read in a blink unlimited.
    HttpRoute slow;
    slow.body = patternBytes(20000, 's');
    slow.chunkSize = 1000;
    slow.chunkIntervalMs = 100;
    m_server->setRoute("/top.bin", slow);
    HttpRoute fast;
    fast.body = patternBytes(100000, 'f');
    m_server->setRoute("/second.bin", fast);
    m_server->setRoute("/third.bin", fast);
    m_manager->setSpeedLimit(12);
    model()->addItemsToModel({m_server->url("/top.bin").toString(),
                              m_server->url("/second.bin").toString(),
                              m_server->url("/third.bin").toString()},
                             DownloadType::Unknown);
    m_manager->startLoad();
    TreeItem* top = root()->child(0);
    QTRY_COMPARE_WITH_TIMEOUT(top->status(), ItemDC::eFINISHED, 20000);
    // What the others wrote meanwhile (Qt may have taken more off the socket than was read).
    for (int row = 1; row < 3; ++row) {
        const TreeItem* item = root()->child(row);
        const qint64 written = QFileInfo(item->downloadedFileName()).size();
        QVERIFY2(item->status() == ItemDC::eDOWNLOADING && written < 50000,
                 qPrintable(QString("row %1: %2 bytes").arg(row).arg(written)));
    }
}

void TestDownloadManagerHttp::passwordInLinkStaysInMemory()
{
    HttpRoute route;
    route.body = patternBytes(30000, 'p');
    route.user = "alice";
    route.password = "s3cret-pw";
    m_server->setRoute("/private.bin", route);
    QUrl link = m_server->url("/private.bin");
    link.setUserInfo("alice:s3cret-pw");

    // The login prompt, answered as a user would.
    int prompts = 0;
    QTimer answering;
    connect(&answering, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<LoginDialog*>(QApplication::activeModalWidget())) {
            ++prompts;
            dialog->findChild<QLineEdit*>("editLogin")->setText("alice");
            dialog->findChild<QLineEdit*>("editPassword")->setText("s3cret-pw");
            QMetaObject::invokeMethod(dialog->findChild<QDialogButtonBox*>("buttonBox"),
                                      "accepted");
        }
    });
    answering.start(20);

    model()->addItemsToModel({link.toString()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QCOMPARE(item->initialURL(), m_server->url("/private.bin").toString());
    m_manager->startLoad();
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 20000);
    QCOMPARE(prompts, 0); // this run still knows the link's password
    QCOMPARE(readFile(item->downloadedFileName()), route.body);
    model()->saveToFile();
    const QByteArray stored = readFile(utilities::dataDirectory() + "modelState.xml");
    QVERIFY(stored.contains("/private.bin"));
    QVERIFY(!stored.contains("s3cret-pw"));

    // A later run knows only the list: the server's request brings up the prompt.
    download::LinkCredentials::forgetAll();
    QVERIFY(QFile::remove(item->downloadedFileName()));
    model()->continueItem(item);
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 20000);
    QCOMPARE(prompts, 1);
    QCOMPARE(readFile(item->downloadedFileName()), route.body);
}

void TestDownloadManagerHttp::retryLeavesAnotherItemsFile()
{
    // A's server is down: A fails, having named its file "f.bin". B, of the same name, then
    // finishes "f.bin". A's retries must neither continue nor delete B's file.
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, 1);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 deadPort = probe.serverPort();
    probe.close();
    HttpRoute slow;
    slow.body = patternBytes(30000, 'b');
    slow.chunkSize = 3000;
    slow.chunkIntervalMs = 50;
    m_server->setRoute("/b/f.bin", slow);
    m_manager->setClock([] { return QDateTime::currentDateTimeUtc().addMSecs(9500); });

    model()->addItemsToModel({QStringLiteral("http://127.0.0.1:%1/a/f.bin").arg(deadPort),
                              m_server->url("/b/f.bin").toString()},
                             DownloadType::Unknown);
    TreeItem* a = root()->child(0);
    TreeItem* b = root()->child(1);
    QObject watching;
    int aFailures = 0;
    ItemDC::eSTATUSDC aStatus = a->status();
    connect(model(), &QAbstractItemModel::dataChanged, &watching, [&] {
        if (a->status() != aStatus && a->status() == ItemDC::eERROR) {
            ++aFailures;
        }
        aStatus = a->status();
    });
    m_manager->startLoad();
    QTRY_COMPARE_WITH_TIMEOUT(aFailures, 1, 10000);
    const QString shared = m_downloads + QStringLiteral("/f.bin");
    QCOMPARE(a->downloadedFileName(), shared);
    QTRY_COMPARE_WITH_TIMEOUT(b->status(), ItemDC::eFINISHED, 10000);
    QCOMPARE(b->downloadedFileName(), shared);

    QTRY_VERIFY_WITH_TIMEOUT(aFailures >= 2, 10000);
    QCOMPARE(b->status(), ItemDC::eFINISHED);
    QCOMPARE(readFile(shared), slow.body);
    QCOMPARE(a->downloadedFileName(), m_downloads + QStringLiteral("/f(1).bin"));
}

void TestDownloadManagerHttp::recordStaysUntilTheFinishedListIsStored()
{
    // The file's record tells a restart that the file is complete, until the list on disk does.
    model()->saveToFile(); // a stored list without items
    const QString stored = utilities::dataDirectory() + QStringLiteral("modelState.xml");
    QVERIFY(!readFile(stored).contains("eFINISHED"));
    HttpRoute route;
    route.body = patternBytes(40000, 'r');
    m_server->setRoute("/recorded.bin", route);
    model()->addItemsToModel({m_server->url("/recorded.bin").toString()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QObject watching;
    bool recordAtFinish = false;
    connect(model(), &DownloadCollectionModel::statusChanged, &watching, [&] {
        if (item->status() == ItemDC::eFINISHED) {
            recordAtFinish = QFile::exists(
                download::detail::PartialFileRecord::pathFor(item->downloadedFileName()));
        }
    });
    m_manager->startLoad();
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 20000);
    QVERIFY(recordAtFinish);
    const QString record = download::detail::PartialFileRecord::pathFor(item->downloadedFileName());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(record), 10000);
    QVERIFY(readFile(stored).contains("eFINISHED"));
    QCOMPARE(readFile(item->downloadedFileName()), route.body);
}

int TestDownloadManagerHttp::nextAttempt(TreeItem* item, int attempt)
{
    if (attempt > 0) {
        const qint64 waitMs = item->waitingTime() * 1000LL;
        m_clockAheadMs = waitMs - 2000;
        m_manager->startLoad();
        if (m_manager->hasTasks()) {
            qWarning() << "retried before its wait of" << item->waitingTime() << "s was over";
            return -2;
        }
        m_clockAheadMs = waitMs + 1000;
    }
    m_manager->startLoad();
    if (!m_manager->hasTasks()) {
        qWarning() << "not retried after its wait of" << item->waitingTime() << "s";
        return -2;
    }
    // The task goes once the item shows how the attempt ended.
    if (!QTest::qWaitFor([&] { return !m_manager->hasTasks(); }, 20000)) {
        qWarning() << "attempt" << attempt << "did not end";
        return -2;
    }
    return item->status() == ItemDC::eFINISHED ? -1 : item->waitingTime();
}

void TestDownloadManagerHttp::busyServersAreAskedLessAndEnd_data()
{
    QTest::addColumn<QList<HttpRoute>>("answers"); // one per attempt; the last one repeats
    QTest::addColumn<int>("refused"); // attempts before those while nothing listens on the port
    QTest::addColumn<int>("partial"); // bytes of the file on disk before the first attempt
    QTest::addColumn<QList<int>>("waits"); // after each failed attempt, in seconds
    QTest::addColumn<bool>("finishes");    // else it ends failed, and is not retried

    HttpRoute file;
    file.body = patternBytes(60000, 'w');
    HttpRoute busy;
    busy.status = 503;
    busy.contentType = "text/html";
    busy.body = "<html>busy</html>";
    const auto with = [](HttpRoute route, const char* name, const char* value) {
        route.headers.append({QByteArray(name), QByteArray(value)});
        return route;
    };
    QTest::newRow("503 with Retry-After in seconds")
        << QList<HttpRoute>{with(busy, "Retry-After", "120")} << 0 << 0 << QList<int>{120, 120}
        << false;
    // Counted from the answer's own date: the two clocks may differ by years.
    QTest::newRow("503 with Retry-After as a date")
        << QList<HttpRoute>{with(with(busy, "Date", "Wed, 21 Oct 2015 07:28:00 GMT"), "Retry-After",
                                 "Wed, 21 Oct 2015 07:33:00 GMT")}
        << 0 << 0 << QList<int>{300, 300} << false;
    QTest::newRow("503 asking for a day waits an hour")
        << QList<HttpRoute>{with(busy, "Retry-After", "86400")} << 0 << 0 << QList<int>{3600, 3600}
        << false;
    QTest::newRow("503 without Retry-After")
        << QList<HttpRoute>{busy} << 0 << 0 << QList<int>{10, 20} << false;
    HttpRoute tooMany = busy;
    tooMany.status = 429;
    QTest::newRow("429") << QList<HttpRoute>{tooMany} << 0 << 0 << QList<int>{10, 20} << false;
    QTest::newRow("two 503s, then the rest of the partial file")
        << QList<HttpRoute>{busy, busy, file} << 0 << 20000 << QList<int>{10, 20} << true;
    // Two minutes of refused connections: a network error is retried every 10 s for as long.
    QTest::newRow("refused for two minutes, then back")
        << QList<HttpRoute>{file} << 12 << 0 << QVector<int>(12, 10).toList() << true;
}

void TestDownloadManagerHttp::busyServersAreAskedLessAndEnd()
{
    QFETCH(QList<HttpRoute>, answers);
    QFETCH(int, refused);
    QFETCH(int, partial);
    QFETCH(QList<int>, waits);
    QFETCH(bool, finishes);
    const QUrl link = m_server->url("/busy.bin");
    model()->addItemsToModel({link.toString()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    const QByteArray body = answers.last().body;
    const QString path = m_downloads + QStringLiteral("/busy.bin");
    if (partial > 0) {
        // Left by an earlier attempt: its record names this link.
        QVERIFY(dravik_test::writeFile(path, body.left(partial)));
        QVERIFY((download::detail::PartialFileRecord{
            download::detail::PartialFileRecord::originOf(link), body.size(), QByteArray()}
                     .write(path)));
        item->setDownloadedFileName(path);
    }

    QList<int> seen;
    for (int attempt = 0;; ++attempt) {
        m_server->setDown(attempt < refused);
        if (attempt >= refused) {
            m_server->setRoute("/busy.bin", answers.value(attempt - refused, answers.last()));
        }
        const int wait = nextAttempt(item, attempt);
        QVERIFY(wait != -2);
        if (wait <= 0) {
            break;
        }
        seen.append(wait);
        QVERIFY2(seen.size() <= waits.size(), qPrintable(item->errorDescription()));
    }
    QCOMPARE(seen, waits);
    int gets = 0;
    for (const LoggedRequest& request : m_server->requestsFor("/busy.bin")) {
        gets += request.method == "GET";
    }
    QCOMPARE(gets, waits.size() + 1 - refused);
    if (finishes) {
        QCOMPARE(item->status(), ItemDC::eFINISHED);
        QCOMPARE(item->fruitlessAttempts(), 0);
        QCOMPARE(readFile(path), body);
        if (partial > 0) {
            QCOMPARE(m_server->requestsFor("/busy.bin").last().headers.value("range"),
                     "bytes=" + QByteArray::number(partial) + '-');
        }
        return;
    }
    // Three answers in a row brought nothing: the last one is why it ended.
    QCOMPARE(item->status(), ItemDC::eERROR);
    QCOMPARE(item->fruitlessAttempts(), 3);
    QCOMPARE(item->errorCode(), 3);
    QCOMPARE(item->errorDescription(),
             QStringLiteral("HTTP status: %1").arg(answers.last().status));
    m_clockAheadMs = 24 * 3600 * 1000LL;
    m_manager->startLoad();
    QVERIFY(!m_manager->hasTasks());
}

void TestDownloadManagerHttp::startingAgainForgetsEarlierAnswers()
{
    HttpRoute busy;
    busy.status = 503;
    m_server->setRoute("/again.bin", busy);
    model()->addItemsToModel({m_server->url("/again.bin").toString()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    QCOMPARE(nextAttempt(item, 0), 10);
    QCOMPARE(nextAttempt(item, 1), 20);
    QCOMPARE(item->fruitlessAttempts(), 2);
    // The user starts it again at once: the next busy answer is the first of a new count.
    m_clockAheadMs = 0;
    model()->continueItem(item);
    QTRY_VERIFY_WITH_TIMEOUT(item->status() == ItemDC::eERROR && !m_manager->hasTasks(), 20000);
    QCOMPARE(item->fruitlessAttempts(), 1);
    QCOMPARE(item->waitingTime(), 10);
}

DRAVIK_TEST_MAIN(TestDownloadManagerHttp)

#include "tst_downloadmanager_http.moc"
