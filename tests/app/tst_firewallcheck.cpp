#include "app/firewallcheck.h"
#include "support/emulatedfirewall.h"
#include "support/privilegesrecorder.h"
#include "support/testmain.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

using dravik_test::EmulatedFirewall;
using dravik_test::PrivilegesRecorder;

namespace {

struct ShownBox
{
    bool shown = false;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    Qt::WindowFlags flags;
    int requestsWhileShown = -1;
};

} // namespace

class TestFirewallCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("entry"); // -2 none, -1 disabled, 1 enabled
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("addFails");
        QTest::addColumn<QString>("informativeText"); // empty: no box
        QTest::addColumn<bool>("elevatedRun");
        QTest::addColumn<int>("addCalls");

        const QString failed = QStringLiteral(
            "Dravik BitTorrent Client failed to apply firewall rules. Please<br>setup your "
            "firewall manually.");
        const QString uac = QStringLiteral(
            "Click \"Yes\" on the User Account Control notification in your taskbar to continue "
            "using Dravik BitTorrent Client.");

        QTest::newRow("firewall off")
            << false << -2 << false << true << false << QString() << false << 0;
        QTest::newRow("entry enabled")
            << true << 1 << false << false << false << QString() << false << 0;
        QTest::newRow("status unknown")
            << true << -2 << true << false << false << QString() << false << 0;
        QTest::newRow("admin, no entry, added")
            << true << -2 << false << true << false << QString() << false << 1;
        QTest::newRow("admin, entry disabled, add fails")
            << true << -1 << false << true << true << failed << false << 1;
        QTest::newRow("user, no entry")
            << true << -2 << false << false << false << uac << true << 0;
        QTest::newRow("user, entry disabled")
            << true << -1 << false << false << false << uac << true << 0;
    }

    void check()
    {
        QFETCH(bool, on);
        QFETCH(int, entry);
        QFETCH(bool, statusFails);
        QFETCH(bool, admin);
        QFETCH(bool, addFails);
        QFETCH(QString, informativeText);
        QFETCH(bool, elevatedRun);
        QFETCH(int, addCalls);

        EmulatedFirewall firewall;
        firewall.enabled = on;
        const QString executable = QCoreApplication::applicationFilePath();
        if (entry != -2) {
            firewall.applications.insert(
                executable, EmulatedFirewall::Entry{QStringLiteral("Old"), entry == 1});
        }
        if (statusFails) {
            firewall.failLookup = QStringLiteral("Access is denied.");
        }
        if (addFails) {
            firewall.failAdd = QStringLiteral("Access is denied.");
        }
        PrivilegesRecorder privileges(admin);
        QMainWindow parent;

        ShownBox box;
        QObject answerer; // drops the answer when no box came up
        QTimer::singleShot(0, &answerer, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown) {
                return;
            }
            box.shown = true;
            box.title = shown->windowTitle();
            box.text = shown->text();
            box.informativeText = shown->informativeText();
            box.icon = shown->icon();
            box.buttons = shown->standardButtons();
            box.parent = shown->parentWidget();
            box.flags = shown->windowFlags();
            box.requestsWhileShown = privileges.requests.size();
            shown->button(QMessageBox::Ok)->click();
        });

        askFirewallPermission(&parent);

        QCOMPARE(box.shown, !informativeText.isEmpty());
        if (box.shown) {
            QCOMPARE(box.title, QStringLiteral("Dravik BitTorrent Client"));
            QCOMPARE(box.text, QStringLiteral("Allow Dravik BitTorrent Client on Firewall"));
            QCOMPARE(box.informativeText, informativeText);
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.parent, &parent);
            QVERIFY(box.flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
            // The re-run is asked for only once the user has read the notice.
            QCOMPARE(box.requestsWhileShown, 0);
        }
        QCOMPARE(firewall.addCalls, addCalls);
        if (elevatedRun) {
            QCOMPARE(privileges.requests.size(), 1);
            QCOMPARE(privileges.requests[0].arguments,
                     QStringList{QStringLiteral("--windows_firewall_apply")});
            QCOMPARE(privileges.requests[0].ownerWindow, static_cast<quint64>(parent.winId()));
        } else {
            QVERIFY(privileges.requests.isEmpty());
        }
        if (addCalls == 1 && !addFails) {
            QCOMPARE(firewall.applications.value(executable).name, QStringLiteral("Dravik"));
            QVERIFY(firewall.applications.value(executable).enabled);
        }
    }
};

DRAVIK_TEST_MAIN(TestFirewallCheck)
#include "tst_firewallcheck.moc"
