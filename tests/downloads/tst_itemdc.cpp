#include "downloads/itemdc.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QThread>

namespace {

// Carries items through string-based queued connections, which only work with metatypes
// registered by name.
class ItemRelay : public QObject
{
    Q_OBJECT

signals:
    void itemSent(ItemDC item, DownloadType::Type type);

public slots:
    void receive(ItemDC item, DownloadType::Type type)
    {
        received = item;
        receivedType = type;
        receivedOnThread = QThread::currentThread();
        emit done();
    }

signals:
    void done();

public:
    ItemDC received;
    DownloadType::Type receivedType = DownloadType::Unknown;
    QThread* receivedOnThread = nullptr;
};

ItemDC sampleItem()
{
    ItemDC item;
    item.setId(42);
    item.setStatus(ItemDC::eERROR);
    item.setDownloadSpeed(1.5f);
    item.setUploadSpeed(2.5f);
    item.setWaitingTime(30);
    item.setErrorCode(404);
    item.setSizeCurrDownl(10);
    item.setSize(20);
    item.setInitialURL(QStringLiteral("http://example.com/a.zip"));
    item.setActualURL(QStringLiteral("http://cdn.example.com/a.zip"));
    item.setSource(QStringLiteral("example.com"));
    item.setDownloadedFileName(QStringLiteral("/tmp/a.zip"));
    item.setTorrentSavePath(QStringLiteral("/tmp"));
    item.setErrorDescription(QStringLiteral("Not found"));
    item.setDownloadType(DownloadType::RemoteUrl);
    item.setFruitlessAttempts(2);
    return item;
}

void compareItems(const ItemDC& actual, const ItemDC& expected)
{
    QCOMPARE(actual.id(), expected.id());
    QCOMPARE(actual.status(), expected.status());
    QCOMPARE(actual.statusTime(), expected.statusTime());
    QCOMPARE(actual.downloadSpeed(), expected.downloadSpeed());
    QCOMPARE(actual.uploadSpeed(), expected.uploadSpeed());
    QCOMPARE(actual.waitingTime(), expected.waitingTime());
    QCOMPARE(actual.errorCode(), expected.errorCode());
    QCOMPARE(actual.sizeCurrDownl(), expected.sizeCurrDownl());
    QCOMPARE(actual.size(), expected.size());
    QCOMPARE(actual.initialURL(), expected.initialURL());
    QCOMPARE(actual.actualURL(), expected.actualURL());
    QCOMPARE(actual.source(), expected.source());
    QCOMPARE(actual.downloadedFileName(), expected.downloadedFileName());
    QCOMPARE(actual.torrentSavePath(), expected.torrentSavePath());
    QCOMPARE(actual.errorDescription(), expected.errorDescription());
    QCOMPARE(actual.downloadType(), expected.downloadType());
    QCOMPARE(actual.fruitlessAttempts(), expected.fruitlessAttempts());
}

} // namespace

class TestItemDC : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void copyTakesEveryFieldButTheQObjectPart();
    void storedStatusQueuesRunningDownloads_data();
    void storedStatusQueuesRunningDownloads();
    void setStatusStampsUtcTime();
    void finalStates_data();
    void finalStates();
    void propertiesInStoredOrder();
    void crossesQueuedConnections();
};

void TestItemDC::defaults()
{
    const ItemDC item;
    QCOMPARE(item.id(), -1);
    QCOMPARE(item.status(), ItemDC::eQUEUED);
    QCOMPARE(item.downloadType(), DownloadType::Unknown);
    QCOMPARE(item.size(), 0);
    QCOMPARE(item.sizeCurrDownl(), 0);
    QVERIFY(item.statusTime().isNull());
}

void TestItemDC::copyTakesEveryFieldButTheQObjectPart()
{
    QObject parent;
    ItemDC original = sampleItem();
    original.setParent(&parent);
    original.setObjectName(QStringLiteral("named"));
    original.setProperty("dynamic", 1);

    ItemDC copy(original);
    compareItems(copy, original);
    QCOMPARE(copy.parent(), nullptr);
    QVERIFY(copy.objectName().isEmpty());
    QVERIFY(!copy.property("dynamic").isValid());

    copy.setInitialURL(QStringLiteral("http://other/"));
    copy.setId(7);
    QCOMPARE(original.initialURL(), QStringLiteral("http://example.com/a.zip"));
    QCOMPARE(original.id(), 42);

    QObject otherParent; // declared first: it must outlive its stack child
    ItemDC assigned;
    assigned.setParent(&otherParent);
    assigned = original;
    compareItems(assigned, original);
    QCOMPARE(assigned.parent(), &otherParent);
}

void TestItemDC::storedStatusQueuesRunningDownloads_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("stored");
    QTest::newRow("queued") << 0 << 0;
    QTest::newRow("downloading") << 1 << 0;
    QTest::newRow("connecting") << 2 << 0;
    QTest::newRow("finished") << 3 << 3;
    QTest::newRow("paused") << 4 << 4;
    QTest::newRow("error") << 5 << 5;
    QTest::newRow("starting") << 6 << 6;
    QTest::newRow("seeding") << 7 << 7;
    QTest::newRow("stalled") << 8 << 0;
    QTest::newRow("unknown") << 9 << 9;
}

void TestItemDC::storedStatusQueuesRunningDownloads()
{
    QFETCH(int, written);
    QFETCH(int, stored);
    ItemDC item;
    item.setStatus(ItemDC::ePAUSED);
    const QDateTime stamped = item.statusTime();

    // The reader writes through the property system, by number or by key name.
    QVERIFY(item.setProperty("status", written));
    QCOMPARE(int(item.status()), stored);
    QCOMPARE(item.statusTime(), stamped);

    ItemDC byKey;
    const char* key =
        ItemDC::staticMetaObject.enumerator(ItemDC::staticMetaObject.indexOfEnumerator("eSTATUSDC"))
            .valueToKey(written);
    QVERIFY(byKey.setProperty("status", QString::fromLatin1(key)));
    QCOMPARE(int(byKey.status()), stored);
    QVERIFY(byKey.statusTime().isNull());
}

void TestItemDC::setStatusStampsUtcTime()
{
    ItemDC item;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    item.setStatus(ItemDC::eSTALLED);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(int(item.status()), 8);
    QCOMPARE(item.statusTime().timeSpec(), Qt::UTC);
    QVERIFY(item.statusTime() >= before);
    QVERIFY(item.statusTime() <= after);
}

void TestItemDC::finalStates_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("final");
    for (int status = 0; status <= 9; ++status) {
        const bool final = status == 3 || status == 5 || status == 7;
        QTest::addRow("%d", status) << status << final;
    }
}

void TestItemDC::finalStates()
{
    QFETCH(int, status);
    QFETCH(bool, final);
    ItemDC item;
    item.setStatus(status);
    QCOMPARE(item.isFinalState(), final);
}

void TestItemDC::propertiesInStoredOrder()
{
    const QMetaObject& meta = ItemDC::staticMetaObject;
    QStringList names;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        names << QString::fromLatin1(meta.property(i).name());
    }
    QCOMPARE(names, QStringList({"status", "sizeCurrDownl", "size", "initialURL", "actualURL",
                                 "source", "downloadedFileName", "torrentSavePath",
                                 "errorDescription", "downloadType", "fruitlessAttempts"}));
    QVERIFY(meta.property(meta.indexOfProperty("status")).isEnumType());
    QVERIFY(meta.property(meta.indexOfProperty("downloadType")).isEnumType());
}

void TestItemDC::crossesQueuedConnections()
{
    registerItemMetaTypes();
    QVERIFY(QMetaType::type("ItemDC") != 0);
    QVERIFY(QMetaType::type("DownloadType::Type") != 0);

    QThread worker;
    ItemRelay sender;
    ItemRelay receiver;
    receiver.moveToThread(&worker);
    worker.start();
    QVERIFY(connect(&sender, SIGNAL(itemSent(ItemDC, DownloadType::Type)), &receiver,
                    SLOT(receive(ItemDC, DownloadType::Type)), Qt::QueuedConnection));
    QSignalSpy done(&receiver, &ItemRelay::done);

    const ItemDC item = sampleItem();
    emit sender.itemSent(item, DownloadType::MagnetLink);
    QVERIFY(done.wait(5000));
    worker.quit();
    worker.wait();

    QCOMPARE(receiver.receivedOnThread, &worker);
    compareItems(receiver.received, item);
    QCOMPARE(receiver.receivedType, DownloadType::MagnetLink);
}

DRAVIK_TEST_MAIN(TestItemDC)

#include "tst_itemdc.moc"
