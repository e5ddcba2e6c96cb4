#include "common/utilities/notifyhelper.h"
#include "support/testmain.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace {

// The pattern of the program's helpers: built on a worker thread, moved to the GUI thread,
// invoked by name.
class RecordingHelper : public NotifyHelper
{
public:
    RecordingHelper() { moveToThread(QCoreApplication::instance()->thread()); }

    void slotNoParams() override
    {
        ranOn = QThread::currentThread();
        ++calls;
    }

    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<int> calls{0};
};

} // namespace

class TestNotifyHelper : public QObject
{
    Q_OBJECT

private slots:
    void runsOnGuiThread_data();
    void runsOnGuiThread();
    void directCallOnGuiThread();
};

void TestNotifyHelper::runsOnGuiThread_data()
{
    QTest::addColumn<bool>("blocking");
    QTest::newRow("queued") << false;
    QTest::newRow("blocking queued") << true;
}

void TestNotifyHelper::runsOnGuiThread()
{
    QFETCH(bool, blocking);

    std::unique_ptr<RecordingHelper> helper;
    std::atomic<bool> invoked{false};
    std::atomic<int> callsSeenByWorker{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        helper = std::make_unique<RecordingHelper>();
        invoked = QMetaObject::invokeMethod(helper.get(), "slotNoParams",
                                            blocking ? Qt::BlockingQueuedConnection
                                                     : Qt::QueuedConnection);
        callsSeenByWorker = helper->calls.load();
    }));
    worker->start();
    // The GUI thread's event loop runs the slot meanwhile.
    QTRY_VERIFY(worker->isFinished());

    QVERIFY(invoked);
    QCOMPARE(helper->thread(), QThread::currentThread());
    if (blocking) {
        // The work is done when the blocking call returns.
        QCOMPARE(callsSeenByWorker.load(), 1);
    }
    QTRY_COMPARE(helper->calls.load(), 1);
    QCOMPARE(helper->ranOn.load(), QThread::currentThread());
}

void TestNotifyHelper::directCallOnGuiThread()
{
    RecordingHelper helper;
    QVERIFY(QMetaObject::invokeMethod(&helper, "slotNoParams", Qt::DirectConnection));
    QCOMPARE(helper.calls.load(), 1);

    NotifyHelper base; // the base's slot does nothing, but exists by name
    QVERIFY(QMetaObject::invokeMethod(&base, "slotNoParams", Qt::DirectConnection));
}

DRAVIK_TEST_MAIN(TestNotifyHelper)
#include "tst_notifyhelper.moc"
