#include "common/platform/privileges.h"
#include "support/testmain.h"

class TestPrivileges : public QObject
{
    Q_OBJECT

private slots:
    // A re-run cannot gain rights here; if it started another re-run, a refused request would
    // repeat itself without end.
    void reRunStartsNoFurtherReRun()
    {
        qputenv("DRAVIK_PRIVILEGED_RERUN", "1");
        QVERIFY(!platform::Privileges::instance().runElevated(
            QStringList{QStringLiteral("--set_as_default_torrent_app")}, 0));
        qunsetenv("DRAVIK_PRIVILEGED_RERUN");
    }
};

DRAVIK_TEST_MAIN(TestPrivileges)
#include "tst_privileges.moc"
