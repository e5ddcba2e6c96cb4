/*
 * Tests how TaskbarProgress turns percentages into taskbar calls. A recording button shows that
 * the bar appears on the first value above 0, that a repeated value sends nothing, and that 100 or
 * more sends the value and then removes the bar. It also shows that a later value brings the bar
 * back and that after release nothing reaches the button until a new one is attached. On the
 * test's own session bus it listens for the LauncherEntry Update signal to check what the progress
 * publishes, including the hide sent when the progress is destroyed.
 */
#include "common/platform/launcherentry.h"
#include "common/ui_utils/taskbarprogress.h"
#include "privatesessionbus.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QDBusConnection>
#include <QtTest>

namespace {

// Writes every call of the progress into a shared log.
class RecordingButton : public platform::TaskbarButton
{
public:
    // The log is not owned; each test declares it before the progress, so it outlives the button
    // the progress holds.
    explicit RecordingButton(QStringList* log) : m_log(log) {}

    void setProgressState(State state) override
    {
        *m_log << QStringLiteral("state %1").arg(state == NoProgress ? "none" : "normal");
    }
    void setProgressValue(quint64 completed, quint64 total) override
    {
        *m_log << QStringLiteral("value %1/%2").arg(completed).arg(total);
    }

private:
    QStringList* m_log;
};

} // namespace

class TestTaskbarProgress : public QObject
{
    Q_OBJECT

public slots:
    // Connected to the D-Bus Update signal in launcherEntrySignal; it keeps the application name
    // and properties of each update in arrival order.
    void onUpdate(const QString& application, const QVariantMap& properties)
    {
        m_updates << qMakePair(application, properties);
    }

private slots:
    void stateFollowsProgress_data();
    void stateFollowsProgress();
    void releasedProgressDoesNothing();
    void launcherEntrySignal();

private:
    // Only launcherEntrySignal fills this list, and it clears the list halfway through.
    QList<QPair<QString, QVariantMap>> m_updates;
};

void TestTaskbarProgress::stateFollowsProgress_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QStringList>("calls");

    // A value of 0 or less before any progress makes no call at all.
    QTest::newRow("0 shows nothing") << QList<int>{0} << QStringList{};
    QTest::newRow("below 0 shows nothing") << QList<int>{-5} << QStringList{};
    QTest::newRow("37 shows a normal bar")
        << QList<int>{37} << QStringList{"state normal", "value 37/100"};
    QTest::newRow("the state is set once")
        << QList<int>{37, 50} << QStringList{"state normal", "value 37/100", "value 50/100"};
    // A 0 after 37 makes no call either, so the bar stays at 37.
    QTest::newRow("0 after progress keeps the bar")
        << QList<int>{37, 0} << QStringList{"state normal", "value 37/100"};
    // 100 first reports the full value and then sets the state to none.
    QTest::newRow("100 removes the bar")
        << QList<int>{37, 100}
        << QStringList{"state normal", "value 37/100", "value 100/100", "state none"};
    // After the bar was removed, 50 sets the normal state again before the value.
    QTest::newRow("a later 50 shows it again")
        << QList<int>{100, 50}
        << QStringList{"state normal", "value 100/100", "state none", "state normal",
                       "value 50/100"};
    QTest::newRow("a value given again changes nothing")
        << QList<int>{37, 37, 100, 100}
        << QStringList{"state normal", "value 37/100", "value 100/100", "state none"};
    // Values are not clamped: 150 is reported as 150/100 and still removes the bar.
    QTest::newRow("over 100 also removes it")
        << QList<int>{150} << QStringList{"state normal", "value 150/100", "state none"};
}

void TestTaskbarProgress::stateFollowsProgress()
{
    QFETCH(QList<int>, values);
    QFETCH(QStringList, calls);

    QStringList log;
    TaskbarProgress progress;
    // From here on, every call the progress makes on the button ends up in log.
    progress.attach(0, std::make_unique<RecordingButton>(&log));
    for (int value : values) {
        progress.setProgress(value);
    }
    QCOMPARE(log, calls);
}

void TestTaskbarProgress::releasedProgressDoesNothing()
{
    QStringList log;
    TaskbarProgress progress;
    progress.attach(0, std::make_unique<RecordingButton>(&log));
    progress.setProgress(40);
    // Once released, the later 60 and 100 reach no button, so the log keeps only its first two
    // lines.
    progress.release();
    progress.setProgress(60);
    progress.setProgress(100);
    QCOMPARE(log, (QStringList{"state normal", "value 40/100"}));

    // A new button (the taskbar came back) starts without a bar.
    progress.attach(0, std::make_unique<RecordingButton>(&log));
    progress.setProgress(70);
    // The new button gets the normal state again before 70, since the progress treats it as
    // showing no bar.
    QCOMPARE(log, (QStringList{"state normal", "value 40/100", "state normal", "value 70/100"}));
}

void TestTaskbarProgress::launcherEntrySignal()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // The address must name the bus started in main, so nothing goes to the user's real session
    // bus.
    QVERIFY2(!address.isEmpty(), "the test's own session bus did not start");
    // A connection of its own, named observer, receives the Update signals the progress sends on
    // that bus.
    QDBusConnection observer = QDBusConnection::connectToBus(address, QStringLiteral("observer"));
    QVERIFY(observer.isConnected());
    // Empty service and path match any sender and object; only the interface and the member name
    // filter the signals.
    QVERIFY(observer.connect(QString(), QString(),
                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap))));

    {
        // The real one: on Linux the progress publishes to the launcher entry from the start.
        TaskbarProgress progress;
        progress.setProgress(0);
        progress.setProgress(37);
        // 0 publishes nothing; 37 publishes the visible flag and then progress 0.37, which makes
        // two updates.
        QTRY_COMPARE(m_updates.size(), 2);
        // The model reports the overall progress on every change of any download: a value
        // already shown goes out no more.
        for (int i = 0; i < 1000; ++i) {
            // The count checked next is still 4 after these 1000 calls, which shows that repeats
            // publish nothing.
            progress.setProgress(37);
        }
        progress.setProgress(100);
        // 100 adds progress 1.0 and then the hide, giving 4 in all.
        QTRY_COMPARE(m_updates.size(), 4);
        progress.setProgress(100);
        progress.setProgress(50);
        // The repeated 100 adds nothing, and 50 adds the show and progress 0.5, giving 6.
        QTRY_COMPARE(m_updates.size(), 6);
    }
    // Leaving the block destroys the progress, and it publishes the seventh update.
    QTRY_COMPARE(m_updates.size(), 7); // the bar goes with the progress
    for (const auto& update : qAsConst(m_updates)) {
        // Every update is addressed to the same desktop-file application id.
        QCOMPARE(update.first, QStringLiteral("application://dravik.desktop"));
    }
    QCOMPARE(m_updates.at(0).second, (QVariantMap{{"progress-visible", true}}));
    QCOMPARE(m_updates.at(1).second, (QVariantMap{{"progress", 0.37}, {"progress-visible", true}}));
    QCOMPARE(m_updates.at(2).second, (QVariantMap{{"progress", 1.0}, {"progress-visible", true}}));
    QCOMPARE(m_updates.at(3).second, (QVariantMap{{"progress-visible", false}}));
    QCOMPARE(m_updates.at(4).second, (QVariantMap{{"progress-visible", true}}));
    QCOMPARE(m_updates.at(5).second, (QVariantMap{{"progress", 0.5}, {"progress-visible", true}}));
    QCOMPARE(m_updates.at(6).second, (QVariantMap{{"progress-visible", false}}));

    // An entry still showing a bar takes it away when it goes.
    m_updates.clear();
    {
        platform::LauncherEntry entry;
        // The Normal state publishes progress-visible true; leaving the block destroys the entry,
        // which sends the second update.
        entry.setProgressState(platform::TaskbarButton::Normal);
    }
    QTRY_COMPARE(m_updates.size(), 2);
    QCOMPARE(m_updates.at(1).second, (QVariantMap{{"progress-visible", false}}));
}

int main(int argc, char** argv)
{
    dravik_test::TestEnvironment environment;
    dravik_test::PrivateSessionBus bus;
    // The environment and the private bus are built before the application and destroyed only
    // after qExec returns, so they last through every test.
    QApplication app(argc, argv);
    TestTaskbarProgress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_taskbarprogress.moc"
