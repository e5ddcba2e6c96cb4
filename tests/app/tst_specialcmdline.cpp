#include "common/platform/registrykey.h"
#include "common/platform/singleinstancepeer.h"
#include "support/testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

using dravik_test::TestEnvironment;
using platform::RegistryKey;

// The switches carried out by a real later start of the program while this test holds the
// running instance.
class TestSpecialCmdLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
        QVERIFY(QFileInfo(TestEnvironment::executable()).isExecutable());
        m_peer = std::make_unique<platform::SingleInstancePeer>(QStringLiteral("Dravik"));
        QVERIFY(!m_peer->isClient());
    }

    void laterStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Null: the start sends nothing. Paths go absolute, "<work>" is the start's own folder.
        QTest::addColumn<QString>("forwarded");
        QTest::addColumn<QString>("operation"); // logged by the switch's operation
        QTest::addColumn<bool>("carriedOut");

        QTest::newRow("set magnet app")
            << QStringList{QStringLiteral("--set_as_default_magnet_app")} << QString()
            << "setDefaultMagnetApp" << true;
        QTest::newRow("firewall") << QStringList{QStringLiteral("--windows_firewall_apply")}
                                  << QString() << "addApplicationPolicy" << true;
        QTest::newRow("file, then firewall")
            << QStringList{QStringLiteral("a.torrent"), QStringLiteral("--windows_firewall_apply")}
            << QString() << "addApplicationPolicy" << true;
        QTest::newRow("firewall second of three")
            << QStringList{QStringLiteral("a.torrent"), QStringLiteral("--windows_firewall_apply"),
                           QStringLiteral("b.torrent")}
            << QStringLiteral("<work>/a.torrent\n--windows_firewall_apply\n<work>/b.torrent")
            << "addApplicationPolicy" << false;
        QTest::newRow("association switch second")
            << QStringList{QStringLiteral("a.torrent"),
                           QStringLiteral("--set_as_default_magnet_app")}
            << QStringLiteral("<work>/a.torrent\n--set_as_default_magnet_app")
            << "setDefaultMagnetApp" << false;
    }

    void laterStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, forwarded);
        QFETCH(QString, operation);
        QFETCH(bool, carriedOut);
        QSignalSpy messages(m_peer.get(), &platform::SingleInstancePeer::messageReceived);

        const QString errors = runProgram(arguments);
        QVERIFY2(errors.contains(QStringLiteral("Another application is running; exiting ...")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(operation) == carriedOut, qPrintable(errors));

        // A start without arguments always sends its empty message: once it has arrived, so has
        // anything the start above sent.
        runProgram(QStringList());
        QStringList expected;
        if (!forwarded.isNull()) {
            expected << forwarded;
        }
        expected << QString();
        QTRY_COMPARE(messages.size(), expected.size());
        QStringList received;
        const QRegularExpression workingFolder(QRegularExpression::escape(TestEnvironment::root()) +
                                               QStringLiteral("/work-[^/\n]+"));
        for (const QList<QVariant>& message : messages) {
            received << message.at(0).toString().replace(workingFolder, QStringLiteral("<work>"));
        }
        QCOMPARE(received, expected);
    }

    // The association switch writes the magnet keys into the registry folder both processes
    // share; the machine-wide key only with administrator rights.
    void magnetKeysWritten()
    {
        runProgram(QStringList{QStringLiteral("--set_as_default_magnet_app")});
        const QString exe = QFileInfo(TestEnvironment::executable()).canonicalFilePath();
        const QString command = QStringLiteral("\"%1\" \"%2\"").arg(exe, QStringLiteral("%1"));
        RegistryKey user(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\Magnet"));
        QCOMPARE(user.value(QStringLiteral(".")).toString(), QStringLiteral("Dravik.torrent"));
        QCOMPARE(user.value(QStringLiteral("shell/open/command/.")).toString(), command);

        RegistryKey machine(QStringLiteral("HKEY_CLASSES_ROOT"));
        const bool admin = ::geteuid() == 0;
        QCOMPARE(machine.value(QStringLiteral("Magnet/.")).toString(),
                 admin ? QStringLiteral("Dravik.torrent") : QString());
        QCOMPARE(machine.contains(QStringLiteral("Magnet/URL Protocol")), admin);
        QCOMPARE(machine.value(QStringLiteral("Dravik.torrent/shell/open/command/.")).toString(),
                 admin ? command : QString());
    }

private:
    // Runs the program to its end in an empty working folder that must stay empty; returns what
    // it wrote to standard error.
    QString runProgram(const QStringList& arguments)
    {
        QTemporaryDir working(TestEnvironment::root() + QStringLiteral("/work-XXXXXX"));
        QProcess program;
        program.setProgram(TestEnvironment::executable());
        program.setArguments(arguments);
        program.setWorkingDirectory(working.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // As if this start were the elevated re-run itself, so that without root rights it
        // starts no further process of its own.
        environment.insert(QStringLiteral("DRAVIK_PRIVILEGED_RERUN"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        // Waited for in the event loop: the peer must be able to take a message meanwhile.
        QSignalSpy finishedSpy(&program, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        program.start();
        const bool finished = finishedSpy.wait(30000);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        [&] {
            QVERIFY2(finished, qPrintable(errors));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            QVERIFY(QDir(working.path())
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }();
        return errors;
    }

    std::unique_ptr<platform::SingleInstancePeer> m_peer;
};

DRAVIK_TEST_MAIN(TestSpecialCmdLine)
#include "tst_specialcmdline.moc"
