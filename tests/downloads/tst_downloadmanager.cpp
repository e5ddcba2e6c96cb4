// The download scheduler over the real model with fake plain-download tasks and a clock of the
// test's own, and no torrent session: torrents count by their status, and resuming one fails.
// Stalled links are also run as real download tasks against the test server.
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "downloads/abstractdownloadtask.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadtask.h"
#include "downloads/modelstatefile.h"
#include "downloads/treeitem.h"
#include "support/httptestserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

enum class TaskState
{
    Made,
    Prepared,
    Running,
    Ended,
    Interrupted,
};

class FakeTask;

// Every task the scheduler had made, in order.
struct FakeTasks
{
    QList<QPointer<FakeTask>> made;
    QList<int> deletedWhileHeld;    // running tasks deleted without an end
    QHash<int, float> speedOnStart; // by item id
    QSet<int> torrentPayloads;      // item ids whose payload looks like a torrent file
    QList<int> interrupted;         // item ids, once for each task interrupted
    QList<int> cancelled;

    DownloadManager::TaskFactory factory();
    QList<FakeTask*> held() const;
    FakeTask* heldFor(int id) const;
};

// Behaves towards the scheduler and the model as a DownloadTask does, without a network.
class FakeTask : public AbstractDownloadTask
{
public:
    FakeTask(int id, const QString& url, QObject* parent, FakeTasks* registry)
        : AbstractDownloadTask(parent), m_id(id), m_url(url), m_registry(registry)
    {}
    // A prepared task has no transfer yet: dropping it needs no call. A running one must have
    // been ended or interrupted first.
    ~FakeTask() override
    {
        if (state == TaskState::Running) {
            m_registry->deletedWhileHeld.append(m_id);
        }
    }

    void on_download() override
    {
        state = TaskState::Prepared;
        m_ready = true;
        emit readyToDownload(m_id);
    }
    void download() override
    {
        m_ready = false;
        state = TaskState::Running;
        ItemDC status;
        status.setId(m_id);
        status.setStatus(ItemDC::eDOWNLOADING);
        model()->on_statusChange(status);
        if (m_registry->speedOnStart.contains(m_id)) {
            reportSpeed(m_registry->speedOnStart.value(m_id));
        }
        emit signalTryNewtask();
    }
    void cancelTask() override
    {
        ++cancels;
        m_registry->cancelled.append(m_id);
        state = TaskState::Ended;
        emit signalDownloadFinished(m_id);
        emit signalTryNewtask();
    }
    void interruptTask() override
    {
        ++interrupts;
        m_registry->interrupted.append(m_id);
        state = TaskState::Interrupted;
    }
    void setSpeedLimit(int kbs) override { limit = kbs; }
    float currentSpeed() const override { return model()->itemById(m_id).downloadSpeed(); }
    QString fileName() const override { return QStringLiteral("/nonexistent/payload.torrent"); }
    int id() const override { return m_id; }
    bool isReadyToDownload() const override { return m_ready; }
    bool isTorrentFile() const override { return m_registry->torrentPayloads.contains(m_id); }

    // As a DownloadTask reports a download that brings next to nothing.
    void stall()
    {
        ItemDC report;
        report.setId(m_id);
        report.setStatus(ItemDC::eSTALLED);
        model()->on_statusChange(report);
        emit signalTryNewtask();
    }
    void reportSpeed(float speed)
    {
        ItemDC report;
        report.setId(m_id);
        report.setDownloadSpeed(speed);
        model()->on_speedChange(report);
    }
    // The two ends of a transfer, reported as DownloadTask reports them.
    void finish()
    {
        ItemDC item = model()->itemById(m_id);
        item.setId(m_id);
        item.setStatus(ItemDC::eFINISHED);
        item.setDownloadSpeed(0);
        model()->on_ItemDCchange(item);
        end();
    }
    void fail(int code)
    {
        ItemDC item = model()->itemById(m_id);
        item.setId(m_id);
        item.setStatus(ItemDC::eERROR);
        item.setDownloadSpeed(0);
        item.setErrorCode(code);
        item.setWaitingTime(DownloadCollectionModel::errorRetryWait(code));
        model()->on_ItemDCchange(item);
        end();
    }
    bool isHeld() const { return state == TaskState::Prepared || state == TaskState::Running; }

    TaskState state = TaskState::Made;
    int limit = -1;
    int cancels = 0;
    int interrupts = 0;

private:
    void end()
    {
        state = TaskState::Ended;
        emit signalDownloadFinished(m_id);
        emit signalTryNewtask();
    }

    int m_id;
    QString m_url;
    bool m_ready = false;
    FakeTasks* m_registry;
};

DownloadManager::TaskFactory FakeTasks::factory()
{
    return [this](int id, const QString& url, QObject* parent) {
        auto* task = new FakeTask(id, url, parent, this);
        made.append(task);
        return task;
    };
}

QList<FakeTask*> FakeTasks::held() const
{
    QList<FakeTask*> result;
    for (const QPointer<FakeTask>& task : made) {
        if (task && task->isHeld()) {
            result.append(task);
        }
    }
    return result;
}

FakeTask* FakeTasks::heldFor(int id) const
{
    for (FakeTask* task : held()) {
        if (task->id() == id) {
            return task;
        }
    }
    return nullptr;
}

int statusOfLetter(QChar letter)
{
    static const QHash<QChar, int> statuses = {
        {'Q', ItemDC::eQUEUED},   {'D', ItemDC::eDOWNLOADING}, {'C', ItemDC::eCONNECTING},
        {'S', ItemDC::eSTALLED},  {'E', ItemDC::eERROR},       {'P', ItemDC::ePAUSED},
        {'F', ItemDC::eFINISHED}, {'G', ItemDC::eSEEDING},     {'T', ItemDC::eSTARTING},
    };
    return statuses.value(letter, ItemDC::eUNKNOWN);
}

QChar letterOfStatus(int status)
{
    static const char letters[] = "QDCFPETGS?";
    return status >= 0 && status <= ItemDC::eUNKNOWN ? QChar(letters[status]) : QChar('?');
}

bool isTorrentItem(const TreeItem* item)
{
    return DownloadType::isTorrentDownload(item->downloadType());
}

// Status letters: Q queued, D downloading, C connecting, T starting, S stalled, E failed, P paused,
// F finished, G seeding.
//
// The items of a case, one token each: 'p' (plain link) or 't' (torrent), a status letter, then
// optionally "w<seconds>" (retry wait), "v<KB/s>" (speed its task reports once it runs) and "+"
// (paused at first, continued by the user after the first pass).
// The list built from the tokens: the ids of its items in order, and the positions of those
// continued later.
struct ListShape
{
    QList<int> ids;
    QList<int> continuedLater;
};

ListShape buildList(const QString& tokens, FakeTasks& fakes)
{
    ListShape shape;
    auto* newRoot = new TreeItem();
    newRoot->setStatus(ItemDC::eUNKNOWN); // as the model's own root
    const QStringList parts = tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QString& token = parts[i];
        const bool torrent = token.at(0) == QLatin1Char('t');
        auto* item = new TreeItem(torrent ? QStringLiteral("/nowhere/%1.torrent").arg(i)
                                          : QStringLiteral("http://127.0.0.1:9/%1.bin").arg(i),
                                  newRoot);
        item->setDownloadType(torrent ? DownloadType::TorrentFile : DownloadType::RemoteUrl);
        int status = statusOfLetter(token.at(1));
        const QRegularExpression option(QStringLiteral("([wv])([0-9.]+)"));
        auto it = option.globalMatch(token.mid(2));
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(1) == QLatin1String("w")) {
                item->setWaitingTime(match.captured(2).toInt());
            } else {
                fakes.speedOnStart[item->id()] = match.captured(2).toFloat();
            }
        }
        if (token.endsWith(QLatin1Char('+'))) {
            shape.continuedLater.append(i);
            status = ItemDC::ePAUSED;
        }
        if (status != ItemDC::eQUEUED) {
            item->setStatus(status);
        }
        newRoot->appendChild(item);
        shape.ids.append(item->id());
    }
    model()->setRootItem(newRoot);
    model()->renumberAndNotify();
    return shape;
}

void setLimits(int maximum, bool unlimited = false, int trafficLimit = 0)
{
    utilities::writeSetting(utilities::Setting::MaximumNumberLoads, maximum);
    utilities::writeSetting(utilities::Setting::UnlimitedLabel, unlimited);
    utilities::writeSetting(utilities::Setting::IsTrafficLimited, trafficLimit > 0);
    utilities::writeSetting(utilities::Setting::TrafficLimitKbs,
                            trafficLimit > 0 ? trafficLimit : 1000);
}

QList<int> indicesOf(const QList<FakeTask*>& tasks, TaskState state, const QList<int>& ids)
{
    QList<int> result;
    for (const FakeTask* task : tasks) {
        if (task->state == state) {
            result.append(ids.indexOf(task->id()));
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

QString statusesOf(const QList<int>& ids)
{
    QString result;
    for (const int id : ids) {
        const TreeItem* item = model()->findItemById(id);
        result += item ? letterOfStatus(item->status()) : QChar('-');
    }
    return result;
}

// The next turn of the event loop: the scheduler serves what the events before it asked.
void serveAskedPasses()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

bool oneTaskPerId(const FakeTasks& fakes)
{
    QSet<int> seen;
    for (const FakeTask* task : fakes.held()) {
        if (seen.contains(task->id())) {
            return false;
        }
        seen.insert(task->id());
    }
    return true;
}

} // namespace

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void schedulingPass_data();
    void schedulingPass();
    void failedDownloadComesBackAfterItsWaitByItself();
    void stalledLinkGivesItsPlace_data();
    void stalledLinkGivesItsPlace();
    void stalledLinksLetGoodOnesThrough();
    void stalledLinkThatFinishesIsAnnounced();
    void pauseAndDeleteFreeThePlace_data();
    void pauseAndDeleteFreeThePlace();
    void continuedRunningDownloadKeepsItsOneTask();
    void burstOfAsksIsServedByOnePass();
    void dropCopyGetsNoSecondTask();
    void sortingOutSurplusAfterAReorder();
    void speedSplit_data();
    void speedSplit();
    void speedSplitFollowsAStartAfterASecond();
    void torrentPayloadThatDidNotFinishAddsNothing_data();
    void torrentPayloadThatDidNotFinishAddsNothing();
    void exitStopsStartsAndSavesTheList();
    void randomSequenceKeepsTheRules_data();
    void randomSequenceKeepsTheRules();

private:
    void makeManager();

    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<FakeTasks> m_fakes;
    std::unique_ptr<DownloadManager> m_manager;
    QDateTime m_now;
};

void TestDownloadManager::initTestCase()
{
    // No session is expected here; should one be built all the same, it stays on loopback.
    dravik_test::installLoopbackSession();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDownloadManager::init()
{
    m_fakes = std::make_unique<FakeTasks>();
    m_now = QDateTime::currentDateTimeUtc();
    setLimits(5);
}

void TestDownloadManager::cleanup()
{
    m_manager.reset();
    m_fakes.reset();
    // A torrent start of the scheduler never builds a session of its own.
    QVERIFY(!TorrentManager::isSessionCreated());
}

void TestDownloadManager::makeManager()
{
    m_manager = std::make_unique<DownloadManager>();
    m_manager->setClock([this] { return m_now; });
    m_manager->setTaskFactory(m_fakes->factory());
}

void TestDownloadManager::schedulingPass_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("unlimited");
    QTest::addColumn<int>("trafficLimit");
    QTest::addColumn<int>("seconds"); // the clock, after the items got their statuses
    QTest::addColumn<bool>("exiting");
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<QList<int>>("running");
    QTest::addColumn<QList<int>>("prepared");

    const QString seven = QStringLiteral("pQ pQ pQ pQ pQ pQ pQ");
    QTest::newRow("seven queued, maximum 5: five run, two wait prepared")
        << seven << 5 << false << 0 << 0 << false << "DDDDDCC" << QList<int>{0, 1, 2, 3, 4}
        << QList<int>{5, 6};
    QTest::newRow("UnlimitedLabel means 100") << seven << 2 << true << 0 << 0 << false << "DDDDDDD"
                                              << QList<int>{0, 1, 2, 3, 4, 5, 6} << QList<int>{};
    QTest::newRow("a downloading torrent takes a place")
        << "tD pQ pQ" << 2 << false << 0 << 0 << false << "DDQ" << QList<int>{1} << QList<int>{};
    QTest::newRow("stalled torrent at 29 s holds the only place")
        << "tS pQ" << 1 << false << 0 << 29 << false << "SQ" << QList<int>{} << QList<int>{};
    QTest::newRow("stalled torrent at 31 s lets the next start")
        << "tS pQ" << 1 << false << 0 << 31 << false << "SD" << QList<int>{1} << QList<int>{};
    QTest::newRow("stalled torrent at 29 s below a prepared one keeps it waiting")
        << "pQ tS" << 1 << false << 0 << 29 << false << "CS" << QList<int>{} << QList<int>{0};
    QTest::newRow("stalled torrent at 31 s below a started one is re-queued")
        << "pQ tS" << 1 << false << 0 << 31 << false << "DQ" << QList<int>{0} << QList<int>{};
    QTest::newRow("retry wait at 9 s of 10")
        << "pEw10" << 5 << false << 0 << 9 << false << "E" << QList<int>{} << QList<int>{};
    QTest::newRow("retry wait at 11 s of 10")
        << "pEw10" << 5 << false << 0 << 11 << false << "D" << QList<int>{0} << QList<int>{};
    QTest::newRow("failed without a wait is never retried")
        << "pEw0" << 5 << false << 0 << 100000 << false << "E" << QList<int>{} << QList<int>{};
    QTest::newRow("queued items go before retries, in list order")
        << "pEw10 pQ pQ" << 2 << false << 0 << 11 << false << "EDD" << QList<int>{1, 2}
        << QList<int>{};
    QTest::newRow("speed sum just under the limit")
        << "pQv50 pQv49.9 pQ+" << 5 << false << 100 << 0 << false << "DDD" << QList<int>{0, 1, 2}
        << QList<int>{};
    QTest::newRow("speed sum at the limit") << "pQv50 pQv50 pQ+" << 5 << false << 100 << 0 << false
                                            << "DDC" << QList<int>{0, 1} << QList<int>{2};
    QTest::newRow("a stalled link without a task waits for the queued ones")
        << "pS pQ" << 1 << false << 0 << 0 << false << "SD" << QList<int>{1} << QList<int>{};
    QTest::newRow("a stalled link without a task tries again when a place is free")
        << "pS pQ" << 2 << false << 0 << 0 << false << "DD" << QList<int>{0, 1} << QList<int>{};
    QTest::newRow("a resume that fails: failed without a wait, the next one starts")
        << "tQ pQ" << 5 << false << 0 << 0 << false << "ED" << QList<int>{1} << QList<int>{};
    QTest::newRow("nothing starts after exit") << "pQ tQ pEw10 pQ+" << 5 << false << 0 << 11 << true
                                               << "QQEQ" << QList<int>{} << QList<int>{};
}

void TestDownloadManager::schedulingPass()
{
    QFETCH(QString, items);
    QFETCH(int, maximum);
    QFETCH(bool, unlimited);
    QFETCH(int, trafficLimit);
    QFETCH(int, seconds);
    QFETCH(bool, exiting);

    setLimits(maximum, unlimited, trafficLimit);
    const ListShape list = buildList(items, *m_fakes);
    m_now = QDateTime::currentDateTimeUtc().addSecs(seconds);
    makeManager();
    if (exiting) {
        m_manager->prepareToExit();
    }
    m_manager->startLoad();
    // The user continues the items held back, once the first ones report their speeds.
    for (const int index : list.continuedLater) {
        model()->continueItem(model()->findItemById(list.ids[index]));
    }
    serveAskedPasses();

    QTEST(statusesOf(list.ids), "statuses");
    const QList<FakeTask*> held = m_fakes->held();
    QTEST(indicesOf(held, TaskState::Running, list.ids), "running");
    QTEST(indicesOf(held, TaskState::Prepared, list.ids), "prepared");
    QVERIFY(oneTaskPerId(*m_fakes));
    QCOMPARE(m_manager->hasTasks(), !held.isEmpty());
    for (const int id : list.ids) {
        const TreeItem* item = model()->findItemById(id);
        if (isTorrentItem(item) && item->status() == ItemDC::eERROR) {
            QCOMPARE(item->waitingTime(), 0); // a torrent that cannot resume is not retried
        }
    }
}

void TestDownloadManager::failedDownloadComesBackAfterItsWaitByItself()
{
    // A clock 9.7 s ahead: a failure now is due for its retry 0.3 s later.
    const ListShape list = buildList(QStringLiteral("pQ"), *m_fakes);
    makeManager();
    m_manager->setClock([] { return QDateTime::currentDateTimeUtc().addMSecs(9700); });
    m_manager->startLoad();
    QCOMPARE(m_fakes->made.size(), 1);
    FakeTask* first = m_fakes->made.first();
    first->fail(2); // "Downloader network error": 10 s
    serveAskedPasses();
    TreeItem* item = model()->findItemById(list.ids[0]);
    QCOMPARE(item->status(), ItemDC::eERROR);
    QCOMPARE(item->waitingTime(), 10);
    QCOMPARE(m_fakes->made.size(), 1);

    // Nothing else happens; the scheduler's own pass brings it back.
    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eDOWNLOADING, 3000);
    QCOMPARE(m_fakes->made.size(), 2);
    QCOMPARE(m_fakes->made.last()->state, TaskState::Running);
}

void TestDownloadManager::stalledLinkGivesItsPlace_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("aheadMs"); // how far the scheduler's clock runs ahead
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<bool>("given");
    // Two places; the first link stalls.
    QTest::newRow("held for 30 s after it stalled") << "pQ pQ pQ" << 0 << "SDC" << false;
    QTest::newRow("then paused for a waiting one, by itself")
        << "pQ pQ pQ" << 29700 << "SDD" << true;
    QTest::newRow("kept running while nothing waits") << "pQ pQ" << 31000 << "SD" << false;
}

void TestDownloadManager::stalledLinkGivesItsPlace()
{
    QFETCH(QString, items);
    QFETCH(int, aheadMs);
    QFETCH(QString, statuses);
    QFETCH(bool, given);
    setLimits(2);
    const ListShape list = buildList(items, *m_fakes);
    makeManager();
    if (aheadMs > 0) {
        m_manager->setClock(
            [aheadMs] { return QDateTime::currentDateTimeUtc().addMSecs(aheadMs); });
    }
    m_manager->startLoad();
    FakeTask* stalled = m_fakes->heldFor(list.ids[0]);
    QVERIFY(stalled);
    stalled->stall();
    serveAskedPasses();
    // Nothing else happens: a place given up is given by the scheduler's own pass.
    if (given) {
        QTRY_COMPARE_WITH_TIMEOUT(statusesOf(list.ids), statuses, 3000);
    } else {
        QCOMPARE(statusesOf(list.ids), statuses);
    }
    // Paused, never cancelled: its file keeps its bytes.
    QCOMPARE(m_fakes->interrupted, given ? QList<int>{list.ids[0]} : QList<int>{});
    QCOMPARE(m_fakes->cancelled, QList<int>{});
    QCOMPARE(m_fakes->heldFor(list.ids[0]) != nullptr, !given);
    QVERIFY(oneTaskPerId(*m_fakes));
    if (given) {
        // Its turn comes when a place is free again.
        m_fakes->heldFor(list.ids[1])->finish();
        serveAskedPasses();
        QCOMPARE(statusesOf(list.ids), QStringLiteral("DFD"));
        QCOMPARE(m_fakes->made.size(), 4);
        QCOMPARE(m_fakes->heldFor(list.ids[0])->state, TaskState::Running);
    }
}

void TestDownloadManager::stalledLinksLetGoodOnesThrough()
{
    // Five places. Three links send 64 KiB and fall silent, two trickle; the two good links
    // below them get places once the others have stalled (by a short rule here, and with the
    // scheduler's clock past the 30 s a stalled download holds its place), and the stalled ones
    // keep what they got.
    QTemporaryDir downloads;
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads.path());
    dravik_test::HttpTestServer server;
    dravik_test::HttpRoute silent;
    silent.body = dravik_test::patternBytes(1000000, 's');
    silent.closeAfter = 65536;
    silent.closeTimes = 1000;
    silent.holdOpen = true;
    dravik_test::HttpRoute trickle;
    trickle.body = dravik_test::patternBytes(100000, 't');
    trickle.chunkSize = 16;
    trickle.chunkIntervalMs = 100;
    dravik_test::HttpRoute good;
    good.body = dravik_test::patternBytes(300000, 'g');
    QStringList links;
    QList<QByteArray> bodies;
    for (int i = 0; i < 7; ++i) {
        const dravik_test::HttpRoute& route = i < 3 ? silent : i < 5 ? trickle : good;
        const QByteArray path = "/" + QByteArray::number(i) + ".bin";
        server.setRoute(path, route);
        links << server.url(QString::fromLatin1(path)).toString();
        bodies << route.body;
    }
    const ListShape list = buildList(QString(), *m_fakes);
    Q_UNUSED(list);
    m_manager = std::make_unique<DownloadManager>();
    m_manager->setClock([] { return QDateTime::currentDateTimeUtc().addSecs(31); });
    m_manager->setTaskFactory([](int id, const QString& url, QObject* parent) {
        auto* task = new DownloadTask(id, url, parent);
        task->setStallRule({500, 4096});
        return task;
    });
    model()->addItemsToModel(links, DownloadType::Unknown);
    QList<int> ids;
    for (int row = 0; row < 7; ++row) {
        ids << root()->child(row)->id();
    }
    m_manager->startLoad();
    QCOMPARE(statusesOf(ids), QStringLiteral("DDDDDCC")); // the good ones wait prepared

    for (int row = 5; row < 7; ++row) {
        const TreeItem* item = model()->findItemById(ids[row]);
        QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eFINISHED, 20000);
        QCOMPARE(dravik_test::readFile(item->downloadedFileName()), bodies[row]);
    }
    for (int row = 0; row < 5; ++row) {
        const TreeItem* item = model()->findItemById(ids[row]);
        const QByteArray got = dravik_test::readFile(item->downloadedFileName());
        const QByteArray where = QByteArray::number(row) + ": " + QByteArray::number(got.size());
        QVERIFY2(item->status() == ItemDC::eSTALLED || item->status() == ItemDC::eDOWNLOADING,
                 where.constData());
        QVERIFY2(got.size() >= (row < 3 ? 65536 : 16) && bodies[row].startsWith(got),
                 where.constData());
        QVERIFY2(item->sizeCurrDownl() > 0, where.constData());
    }
    m_manager.reset(); // before the server its tasks talk to
}

void TestDownloadManager::stalledLinkThatFinishesIsAnnounced()
{
    // Its last bytes came before it showed as downloading again.
    const ListShape list = buildList(QStringLiteral("pQ"), *m_fakes);
    makeManager();
    m_manager->startLoad();
    QSignalSpy announced(model(), &DownloadCollectionModel::downloadingFinished);
    m_fakes->heldFor(list.ids[0])->stall();
    m_fakes->heldFor(list.ids[0])->finish();
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().first().value<ItemDC>().status(), ItemDC::eFINISHED);
}

void TestDownloadManager::pauseAndDeleteFreeThePlace_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("pause a running one") << false << false;
    QTest::newRow("delete a running one") << true << false;
    QTest::newRow("pause a prepared one") << false << true;
    QTest::newRow("delete a prepared one") << true << true;
}

void TestDownloadManager::pauseAndDeleteFreeThePlace()
{
    QFETCH(bool, deleting);
    QFETCH(bool, prepared);
    setLimits(2);
    // Items 0 and 1 run; 2 waits prepared. Item 0 or 2 is stopped.
    const ListShape list = buildList(QStringLiteral("pQ pQ pQ"), *m_fakes);
    makeManager();
    m_manager->startLoad();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDC"));
    const int stopped = prepared ? 2 : 0;
    QPointer<FakeTask> task = m_fakes->heldFor(list.ids[stopped]);
    QVERIFY(task);

    if (deleting) {
        QVERIFY(model()->removeItemById(list.ids[stopped], 0));
    } else {
        model()->pauseItem(model()->findItemById(list.ids[stopped]));
    }
    serveAskedPasses();
    // A running one is cancelled on delete (its partial file goes) and interrupted on pause (its
    // file stays); a prepared one is interrupted on pause and simply dropped on delete.
    QCOMPARE(task->cancels, deleting && !prepared ? 1 : 0);
    QCOMPARE(task->interrupts, deleting ? 0 : 1);
    // A running one's place goes to the prepared one.
    QCOMPARE(statusesOf(list.ids),
             QString(prepared ? (deleting ? "DD-" : "DDP") : (deleting ? "-DD" : "PDD")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!task);
    QVERIFY(!m_fakes->heldFor(list.ids[stopped]));
    QCOMPARE(m_fakes->held().size(), 2);
    QVERIFY(m_fakes->deletedWhileHeld.isEmpty());
    QVERIFY(oneTaskPerId(*m_fakes));
}

void TestDownloadManager::continuedRunningDownloadKeepsItsOneTask()
{
    setLimits(2);
    const ListShape list = buildList(QStringLiteral("pQ pQ pQ"), *m_fakes);
    makeManager();
    m_manager->startLoad();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDC"));
    // "Continue" on a running and on a prepared download queues them again.
    model()->continueItem(model()->findItemById(list.ids[0]));
    model()->continueItem(model()->findItemById(list.ids[2]));
    serveAskedPasses();
    QCOMPARE(m_fakes->made.size(), 3);
    QVERIFY(oneTaskPerId(*m_fakes));
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDC"));
}

void TestDownloadManager::burstOfAsksIsServedByOnePass()
{
    // Start All on a long list: every continue asks for a pass, and the window pays for one.
    const int count = 40;
    const ListShape list = buildList(QStringLiteral("pP ").repeated(count), *m_fakes);
    makeManager();
    m_manager->startLoad();
    const int passes = m_manager->passCount();
    for (const int id : list.ids) {
        model()->continueItem(model()->findItemById(id));
    }
    serveAskedPasses();
    QCOMPARE(m_manager->passCount(), passes + 1);
    // As a start with a list of queued items: the top five run, those prepared on the way wait.
    QCOMPARE(statusesOf(list.ids),
             QStringLiteral("DDDDDCCCCCCCCCC") + QString(count - 15, QLatin1Char('Q')));

    // The five end at once: one more pass gives their places to the next five, in list order.
    for (FakeTask* task : m_fakes->held()) {
        if (task->state == TaskState::Running) {
            task->finish();
        }
    }
    serveAskedPasses();
    QCOMPARE(m_manager->passCount(), passes + 2);
    const QString statuses = statusesOf(list.ids);
    QCOMPARE(statuses.left(10), QStringLiteral("FFFFFDDDDD"));
    QCOMPARE(statuses.count(QLatin1Char('D')), 5);
    QVERIFY(oneTaskPerId(*m_fakes));
}

void TestDownloadManager::dropCopyGetsNoSecondTask()
{
    // Item 0 runs; item 1 failed and waits for its retry.
    const ListShape list = buildList(QStringLiteral("pQ pEw10"), *m_fakes);
    makeManager();
    m_manager->startLoad();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DE"));

    // Dropped at the top, its copy at row 0 and its source at row 2 share the id until the
    // source is removed. Its wait ends meanwhile, and the torrents' signal runs a pass.
    std::unique_ptr<QMimeData> data(model()->mimeData({model()->index(1, 0)}));
    QVERIFY(model()->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    QCOMPARE(root()->child(0)->id(), list.ids[1]);
    QCOMPARE(root()->child(2)->id(), list.ids[1]);
    m_now = m_now.addSecs(11);
    emit TorrentsListener::instance()->signalTryNewtask();
    serveAskedPasses();
    QVERIFY(oneTaskPerId(*m_fakes));
    QCOMPARE(m_fakes->held().size(), 2);
    QCOMPARE(root()->child(0)->status(), ItemDC::eDOWNLOADING);

    QVERIFY(model()->removeRows(2, 1));
    emit TorrentsListener::instance()->signalTryNewtask();
    serveAskedPasses();
    QVERIFY(oneTaskPerId(*m_fakes));
    QCOMPARE(m_fakes->made.size(), 2);
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DD"));

    // Dropped below its source, the source is the upper twin and gets the task; the copy that
    // stays shows the task's state at the next pass.
    m_fakes->heldFor(list.ids[1])->fail(2);
    data.reset(model()->mimeData({model()->index(0, 0)}));
    QVERIFY(model()->dropMimeData(data.get(), Qt::MoveAction, 2, 0, QModelIndex()));
    m_now = m_now.addSecs(11);
    emit TorrentsListener::instance()->signalTryNewtask();
    serveAskedPasses();
    QCOMPARE(m_fakes->made.size(), 3);
    QVERIFY(model()->removeRows(0, 1));
    emit TorrentsListener::instance()->signalTryNewtask();
    serveAskedPasses();
    QVERIFY(oneTaskPerId(*m_fakes));
    QCOMPARE(m_fakes->made.size(), 3);
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DD"));
}

void TestDownloadManager::sortingOutSurplusAfterAReorder()
{
    setLimits(2);
    // Two torrents downloading fill the places; a torrent stalled for 40 s no longer counts.
    const ListShape list = buildList(QStringLiteral("tD tD tS pQ"), *m_fakes);
    m_now = QDateTime::currentDateTimeUtc().addSecs(40);
    makeManager();
    m_manager->startLoad();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDSQ"));
    // Moving the plain link to the top: the stalled torrent, now below the two that count, goes
    // back to the queue, and the link gets a task that waits prepared.
    model()->moveItems({model()->index(3, 0)}, -1);
    model()->moveItems({model()->index(2, 0)}, -1);
    model()->moveItems({model()->index(1, 0)}, -1);
    QCOMPARE(root()->child(0)->id(), list.ids[3]);
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDQC"));
    QCOMPARE(indicesOf(m_fakes->held(), TaskState::Prepared, list.ids), QList<int>{3});

    // A lower maximum from the preferences: the sift re-queues the surplus below it.
    setLimits(1);
    m_manager->siftDownloads();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DQQC"));
}

void TestDownloadManager::speedSplit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<QList<int>>("orderNumbers"); // empty: the rows
    QTest::addColumn<int>("firstMovedDown");      // rows the top item is moved down
    QTest::addColumn<QList<int>>("shares");       // by item, in the order they were added

    QTest::newRow("1000 over three") << 1000 << 3 << QList<int>{} << 0 << QList<int>{994, 2, 2};
    QTest::newRow("100 over order numbers 2, 0, 5")
        << 100 << 3 << QList<int>{2, 0, 5} << 0 << QList<int>{2, 94, 2};
    QTest::newRow("6 over two") << 6 << 2 << QList<int>{} << 0 << QList<int>{2, 2};
    QTest::newRow("one task gets all but 2") << 300 << 1 << QList<int>{} << 0 << QList<int>{298};
    QTest::newRow("no limit lifts every limit")
        << 0 << 3 << QList<int>{} << 0 << QList<int>{0, 0, 0};
    QTest::newRow("the top one moved to the bottom")
        << 1000 << 3 << QList<int>{} << 2 << QList<int>{2, 994, 2};
    QTest::newRow("the top one moved one down")
        << 1000 << 3 << QList<int>{} << 1 << QList<int>{2, 994, 2};
}

void TestDownloadManager::speedSplit()
{
    QFETCH(int, limit);
    QFETCH(int, tasks);
    QFETCH(QList<int>, orderNumbers);
    QFETCH(int, firstMovedDown);
    QFETCH(QList<int>, shares);

    const ListShape list = buildList(QStringLiteral("pQ ").repeated(tasks), *m_fakes);
    makeManager();
    m_manager->startLoad();
    m_manager->setSpeedLimit(limit);
    QCOMPARE(m_fakes->held().size(), tasks);
    for (int i = 0; i < orderNumbers.size(); ++i) {
        model()->findItemById(list.ids[i])->setPriority(orderNumbers[i]);
    }
    for (int row = 0; row < firstMovedDown; ++row) {
        model()->moveItems({model()->index(row, 0)}, +1);
    }
    QVERIFY(QMetaObject::invokeMethod(m_manager.get(), "UpdateSpeedLimitsImpl"));
    QList<int> given;
    for (const int id : list.ids) {
        given.append(m_fakes->heldFor(id)->limit);
    }
    QCOMPARE(given, shares);
}

void TestDownloadManager::speedSplitFollowsAStartAfterASecond()
{
    setLimits(5, false, 500);
    buildList(QStringLiteral("pQ"), *m_fakes);
    makeManager(); // takes the configured limit
    m_manager->startLoad();
    FakeTask* task = m_fakes->held().value(0);
    QVERIFY(task);
    QCOMPARE(task->limit, 498); // at once: before its first byte
    task->limit = -1;
    QTRY_COMPARE_WITH_TIMEOUT(task->limit, 498, 3000); // and again a second later
    m_manager->setSpeedLimit(0);
    QTRY_COMPARE_WITH_TIMEOUT(task->limit, 0, 3000);
}

void TestDownloadManager::torrentPayloadThatDidNotFinishAddsNothing_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("failed") << false;
    QTest::newRow("cancelled by a delete") << true;
}

void TestDownloadManager::torrentPayloadThatDidNotFinishAddsNothing()
{
    QFETCH(bool, cancelled);
    const ListShape list = buildList(QStringLiteral("pQ"), *m_fakes);
    m_fakes->torrentPayloads.insert(list.ids[0]);
    makeManager();
    m_manager->startLoad();
    if (cancelled) {
        QVERIFY(model()->removeItemById(list.ids[0], 0));
        QCOMPARE(root()->childCount(), 0);
    } else {
        m_fakes->made.first()->fail(3);
        QCOMPARE(root()->childCount(), 1);
        const TreeItem* item = model()->findItemById(list.ids[0]);
        QCOMPARE(item->status(), ItemDC::eERROR);
        QCOMPARE(item->errorCode(), 3);
    }
    QVERIFY(!m_manager->hasTasks());
    // cleanup() checks that no torrent session was started for it.
}

void TestDownloadManager::exitStopsStartsAndSavesTheList()
{
    setLimits(2);
    const QString listFile = utilities::dataDirectory() + ModelStateFile::fileName();
    QFile::remove(listFile);
    const ListShape list = buildList(QStringLiteral("pQ pQ pP pQ"), *m_fakes);
    makeManager();
    m_manager->startLoad();
    QCOMPARE(statusesOf(list.ids), QStringLiteral("DDPC"));

    m_manager->prepareToExit();
    QVERIFY(QFile::exists(listFile));
    QVERIFY(model()->lastSaveSucceeded());

    // A task that ends after the exit began stays where it is; nothing new starts.
    m_fakes->heldFor(list.ids[0])->finish();
    QVERIFY(m_manager->hasTasks());
    emit TorrentsListener::instance()->signalTryNewtask();
    m_manager->siftDownloads();
    m_manager->onItemsReordered();
    model()->continueItem(model()->findItemById(list.ids[2]));
    serveAskedPasses();
    QCOMPARE(m_fakes->made.size(), 3);
    QCOMPARE(statusesOf(list.ids), QStringLiteral("FDQC"));
}

void TestDownloadManager::randomSequenceKeepsTheRules_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 7u, 2024u, 99991u}) {
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
}

void TestDownloadManager::randomSequenceKeepsTheRules()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    int maximum = 3;
    setLimits(maximum, false, 300);
    buildList(QStringLiteral("pQ tD pQ tS pQ pEw10 tG pQ tD pP tP pQ"), *m_fakes);
    makeManager();
    m_manager->siftDownloads();

    int made = 0;
    bool exited = false;
    int linkNumber = 0;
    auto anyItem = [&]() -> TreeItem* {
        const int rows = root()->childCount();
        return rows ? root()->child(int(random.bounded(rows))) : nullptr;
    };
    auto anyHeld = [&](TaskState state) -> FakeTask* {
        QList<FakeTask*> matching;
        for (FakeTask* task : m_fakes->held()) {
            if (task->state == state) {
                matching.append(task);
            }
        }
        return matching.isEmpty() ? nullptr : matching.at(int(random.bounded(matching.size())));
    };
    auto countActive = [&] {
        int count = 0;
        for (int i = 0; i < root()->childCount(); ++i) {
            const TreeItem* item = root()->child(i);
            if (!isTorrentItem(item)) {
                const FakeTask* task = m_fakes->heldFor(item->id());
                count += task && task->state == TaskState::Running ? 1 : 0;
            } else if (item->status() == ItemDC::eDOWNLOADING ||
                       item->status() == ItemDC::eCONNECTING ||
                       item->status() == ItemDC::eSTARTING ||
                       (item->status() == ItemDC::eSTALLED &&
                        m_now < item->statusTime().addSecs(30))) {
                ++count;
            }
        }
        return count;
    };
    // Inside a drop two nodes share an id: only the one-task rule is checked there.
    auto check = [&](int step, const char* what, bool insideDrop = false) {
        const QByteArray where = QByteArray::number(step) + ": " + what;
        QVERIFY2(oneTaskPerId(*m_fakes), where.constData());
        if (insideDrop) {
            return;
        }
        QVERIFY2(countActive() <= maximum, where.constData());
        // After the exit nothing heals an item a continue set back to queued.
        for (const FakeTask* task : exited ? QList<FakeTask*>() : m_fakes->held()) {
            const TreeItem* item = model()->findItemById(task->id());
            const int shown =
                task->state == TaskState::Prepared ? ItemDC::eCONNECTING : ItemDC::eDOWNLOADING;
            QVERIFY2(item && item->status() == shown, where.constData());
        }
        QVERIFY2(m_fakes->deletedWhileHeld.isEmpty(), where.constData());
        QVERIFY2(m_manager->hasTasks() == !m_fakes->held().isEmpty() || exited, where.constData());
        QVERIFY2(!TorrentManager::isSessionCreated(), where.constData());
        if (exited) {
            QVERIFY2(m_fakes->made.size() == made, where.constData());
        }
    };
    check(-1, "first sift");

    for (int step = 0; step < 400; ++step) {
        const char* what = "";
        switch (random.bounded(13)) {
        case 0:
            what = "finish";
            if (FakeTask* task = anyHeld(TaskState::Running)) {
                task->finish();
            }
            break;
        case 1:
            what = "fail";
            if (FakeTask* task = anyHeld(TaskState::Running)) {
                task->fail(random.bounded(2) ? 2 : 3);
            }
            break;
        case 2: {
            what = "torrent report";
            // libtorrent reports only for torrents that run.
            QList<TreeItem*> started;
            for (int i = 0; i < root()->childCount(); ++i) {
                TreeItem* item = root()->child(i);
                const int status = item->status();
                if (isTorrentItem(item) &&
                    (status == ItemDC::eDOWNLOADING || status == ItemDC::eSTALLED ||
                     status == ItemDC::eCONNECTING)) {
                    started.append(item);
                }
            }
            if (!started.isEmpty()) {
                ItemDC report;
                report.setId(started.at(int(random.bounded(started.size())))->id());
                const int statuses[] = {ItemDC::eDOWNLOADING, ItemDC::eSTALLED, ItemDC::eSEEDING};
                report.setStatus(statuses[random.bounded(3)]);
                model()->on_statusChange(report);
                emit TorrentsListener::instance()->signalTryNewtask();
            }
            break;
        }
        case 3:
            what = "pause";
            if (TreeItem* item = anyItem()) {
                model()->pauseItem(item);
            }
            break;
        case 4:
            what = "continue";
            // Continuing a finished or failed torrent asks the torrent manager itself.
            if (TreeItem* item = anyItem()) {
                if (!isTorrentItem(item) ||
                    (item->status() != ItemDC::eFINISHED && item->status() != ItemDC::eERROR)) {
                    model()->continueItem(item);
                }
            }
            break;
        case 5:
            what = "delete";
            if (TreeItem* item = anyItem()) {
                model()->removeItemById(item->id(), 0);
            }
            break;
        case 6:
            what = "move";
            if (root()->childCount() > 0) {
                const int row = int(random.bounded(root()->childCount()));
                model()->moveItems({model()->index(row, 0)}, random.bounded(2) ? 1 : -1);
            }
            break;
        case 7: {
            what = "drop";
            const int rows = root()->childCount();
            if (rows > 1) {
                const int source = int(random.bounded(rows));
                const int target = int(random.bounded(rows + 1));
                std::unique_ptr<QMimeData> data(model()->mimeData({model()->index(source, 0)}));
                model()->dropMimeData(data.get(), Qt::MoveAction, target, 0, QModelIndex());
                // Passes may run while the copy and its source share the id.
                emit TorrentsListener::instance()->signalTryNewtask();
                serveAskedPasses();
                check(step, "inside a drop", true);
                model()->removeRows(source >= target ? source + 1 : source, 1);
                emit TorrentsListener::instance()->signalTryNewtask();
            }
            break;
        }
        case 8:
            what = "clock";
            m_now = m_now.addSecs(random.bounded(20));
            emit TorrentsListener::instance()->signalTryNewtask();
            break;
        case 9:
            what = "add";
            model()->addItemsToModel(
                {QStringLiteral("http://127.0.0.1:9/added%1.bin").arg(++linkNumber)},
                DownloadType::Unknown);
            m_manager->startLoad();
            break;
        case 10:
            what = "maximum";
            maximum = 1 + int(random.bounded(4));
            setLimits(maximum, false, 300);
            m_manager->siftDownloads(); // as after the preferences
            break;
        case 11:
            what = "speed";
            if (FakeTask* task = anyHeld(TaskState::Running)) {
                task->reportSpeed(float(random.bounded(200)));
                m_manager->startLoad();
            }
            break;
        case 12:
            what = "exit";
            if (!exited && step > 300) {
                m_manager->prepareToExit();
                exited = true;
                made = m_fakes->made.size();
            }
            break;
        }
        serveAskedPasses();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        check(step, what);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    QVERIFY(m_fakes->made.size() > 10); // the sequence did run downloads
}

DRAVIK_TEST_MAIN(TestDownloadManager)

#include "tst_downloadmanager.moc"
