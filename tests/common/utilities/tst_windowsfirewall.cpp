/*
 * Tests the firewall wrapper against an emulated firewall whose public fields set whether it is
 * on, which applications are listed and which calls fail with what text. Each test sets up the
 * emulation first, then starts a message log and builds the wrapper, because the constructor
 * already queries the profile. The tests check the results and also the number and text of the
 * warnings. Each warning names the method and ends with "failed: " followed by the emulated error.
 * The last test uses no emulation at all.
 */
#include "common/utilities/windowsfirewall.h"
#include "support/emulatedfirewall.h"
#include "support/messagelog.h"
#include "support/testmain.h"

using dravik_test::EmulatedFirewall;
using Status = utilities::WindowsFirewall::FirewallStatus;

// Registered so that the status enum can be a column in QTest data tables.
Q_DECLARE_METATYPE(Status)

namespace {

const QString kPath = QStringLiteral("/opt/dravik/dravik");

// How the application's entry stands in the emulated list before the call under test.
enum class Listed
{
    No,
    Disabled,
    Enabled,
};

// The inserted entry is named "Old", so the add tests can tell whether it was replaced by the name
// passed to the add call.
void list(EmulatedFirewall& firewall, Listed listed)
{
    if (listed != Listed::No) {
        firewall.applications.insert(
            kPath, EmulatedFirewall::Entry{QStringLiteral("Old"), listed == Listed::Enabled});
    }
}

} // namespace

Q_DECLARE_METATYPE(Listed)

class TestWindowsFirewall : public QObject
{
    Q_OBJECT

private slots:
    void isEnabled_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("expected");
        QTest::newRow("on") << true << QString() << true;
        QTest::newRow("off") << false << QString() << false;
        // A failed query counts as off and gives exactly one warning.
        QTest::newRow("query fails") << true << QStringLiteral("RPC server unavailable") << false;
    }

    void isEnabled()
    {
        QFETCH(bool, on);
        QFETCH(QString, failure);
        QFETCH(bool, expected);
        EmulatedFirewall emulated;
        emulated.enabled = on;
        emulated.failEnabledQuery = failure;
        dravik_test::MessageLog log;
        utilities::WindowsFirewall firewall;
        QCOMPARE(firewall.isEnabled(), expected);
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty()) {
            QVERIFY(warnings[0].contains(QStringLiteral("WindowsFirewall::isEnabled")));
            QVERIFY(warnings[0].endsWith(QStringLiteral("failed: ") + failure));
        }
    }

    void status_data()
    {
        QTest::addColumn<Listed>("listed");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<Status>("expected");
        QTest::newRow("never listed") << Listed::No << QString() << Status::NotFound;
        QTest::newRow("listed, disabled") << Listed::Disabled << QString() << Status::Disabled;
        QTest::newRow("listed, enabled") << Listed::Enabled << QString() << Status::Enabled;
        // A failed lookup gives Error and one warning, even though an enabled entry exists.
        QTest::newRow("list unreadable")
            << Listed::Enabled << QStringLiteral("Access is denied.") << Status::Error;
    }

    void status()
    {
        QFETCH(Listed, listed);
        QFETCH(QString, failure);
        QFETCH(Status, expected);
        EmulatedFirewall emulated;
        list(emulated, listed);
        emulated.failLookup = failure;
        dravik_test::MessageLog log;
        utilities::WindowsFirewall firewall;
        QCOMPARE(firewall.getFirewallStatus(kPath), expected);
        QCOMPARE(log.messages(QtWarningMsg).size(), failure.isEmpty() ? 0 : 1);
    }

    void add_data()
    {
        QTest::addColumn<Listed>("listed");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("addCalls");
        QTest::addColumn<Status>("statusAfter");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("never listed")
            << Listed::No << QString() << true << 1 << Status::Enabled << "Dravik";
        QTest::newRow("disabled entry replaced")
            << Listed::Disabled << QString() << true << 1 << Status::Enabled << "Dravik";
        // An enabled entry is left alone: the firewall gets no add call and the old name stays.
        QTest::newRow("already enabled: list untouched")
            << Listed::Enabled << QString() << true << 0 << Status::Enabled << "Old";
        // A refused add leaves the disabled old entry in place and returns false.
        QTest::newRow("add refused") << Listed::Disabled << QStringLiteral("Access is denied.")
                                     << false << 1 << Status::Disabled << "Old";
    }

    void add()
    {
        QFETCH(Listed, listed);
        QFETCH(QString, failure);
        QFETCH(bool, expected);
        QFETCH(int, addCalls);
        QFETCH(Status, statusAfter);
        QFETCH(QString, nameAfter);
        EmulatedFirewall emulated;
        list(emulated, listed);
        emulated.failAdd = failure;
        dravik_test::MessageLog log;
        utilities::WindowsFirewall firewall;
        QCOMPARE(firewall.addApplicationPolicy(kPath, QStringLiteral("Dravik")), expected);
        // Counts the add calls that reached the emulated firewall.
        QCOMPARE(emulated.addCalls, addCalls);
        QCOMPARE(firewall.getFirewallStatus(kPath), statusAfter);
        QCOMPARE(emulated.applications.value(kPath).name, nameAfter);
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty()) {
            QVERIFY(warnings[0].contains(QStringLiteral("WindowsFirewall::addApplicationPolicy")));
            QVERIFY(warnings[0].endsWith(QStringLiteral("failed: ") + failure));
        }
    }

    // Without a profile every call answers as for a firewall that cannot be asked; only the
    // constructor and an add attempt say so in the log.
    void constructionFails()
    {
        EmulatedFirewall emulated;
        list(emulated, Listed::Disabled);
        emulated.failProfile = QStringLiteral("Class not registered");
        dravik_test::MessageLog log;
        utilities::WindowsFirewall firewall;
        QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].contains(QStringLiteral("WindowsFirewall::WindowsFirewall")));
        QVERIFY(warnings[0].endsWith(QStringLiteral("failed: Class not registered")));

        QVERIFY(!firewall.isEnabled());
        // These calls fall back without adding warnings, which the unchanged count of 1 confirms.
        QCOMPARE(firewall.getFirewallStatus(kPath), Status::Error);
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);

        QVERIFY(!firewall.addApplicationPolicy(kPath, QStringLiteral("Dravik")));
        // The add attempt stops before reaching the firewall and logs its own second warning.
        QCOMPARE(emulated.addCalls, 0);
        warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings[1].endsWith(QStringLiteral("error: fwProfile is not initialized")));
    }

    // Here the real backend stands for a firewall that is off and lets nothing be added.
    void linuxBackendIsOff()
    {
        dravik_test::MessageLog log;
        utilities::WindowsFirewall firewall;
        QVERIFY(!firewall.isEnabled());
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        // No application is ever listed there, and only the add attempt logs a warning.
        QCOMPARE(firewall.getFirewallStatus(kPath), Status::NotFound);
        QVERIFY(!firewall.addApplicationPolicy(kPath, QStringLiteral("Dravik")));
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
    }
};

DRAVIK_TEST_MAIN(TestWindowsFirewall)
#include "tst_windowsfirewall.moc"
