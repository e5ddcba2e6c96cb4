#include "app/application.h"
#include "common/platform/singleinstancepeer.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <memory>

using dravik_test::TestEnvironment;

namespace {

const QString kId = QStringLiteral("Dravik");

// A real start of the program, with its standard error kept for inspection.
class ProgramRun
{
public:
    explicit ProgramRun(const QStringList& arguments,
                        const QString& program = TestEnvironment::executable())
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits with the event loop running, so a peer in this process can answer meanwhile.
    bool waitForExit(int timeoutMs = 20000)
    {
        if (m_process.state() == QProcess::NotRunning) {
            return true;
        }
        QSignalSpy finished(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        return finished.wait(timeoutMs);
    }
    bool waitForStandardError(const QString& text, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!standardError().contains(text)) {
            if (timer.hasExpired(timeoutMs) || m_process.state() == QProcess::NotRunning) {
                return standardError().contains(text);
            }
            m_process.waitForReadyRead(100);
        }
        return true;
    }
    QString standardError()
    {
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_stderr;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_stderr;
};

const QString kRunning = QStringLiteral("Starting Dravik BitTorrent Client version 0.1.1.5");

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void messageToArguments_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("autorun");
        QTest::newRow("empty") << "" << QStringList() << false;
        QTest::newRow("one link") << "http://host/a" << QStringList{"http://host/a"} << false;
        QTest::newRow("two links, two line feeds")
            << "magnet:?xt=urn:btih:aa\n\n/tmp/b.torrent"
            << QStringList{"magnet:?xt=urn:btih:aa", "/tmp/b.torrent"} << false;
        QTest::newRow("autorun among links")
            << "a\n-autorun" << QStringList{"a", "-autorun"} << true;
        QTest::newRow("autorun must match exactly")
            << "--autorun\n-Autorun" << QStringList{"--autorun", "-Autorun"} << false;
    }
    void messageToArguments()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, arguments);
        QFETCH(bool, autorun);
        QCOMPARE(instanceMessageArguments(message), arguments);
        QCOMPARE(hasAutorunArgument(arguments), autorun);
    }

    // The test holds the instance; the program, started again, hands over and exits 0.
    void laterStartHandsItsArgumentsOver_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("sent");
        QTest::newRow("no arguments") << QStringList() << true;
        QTest::newRow("one link") << QStringList{"http://example.org/file.iso"} << true;
        QTest::newRow("several") << QStringList{"magnet:?xt=urn:btih:0123", "/tmp/a b.torrent",
                                                "https://example.org/ü"}
                                 << true;
        QTest::newRow("autorun") << QStringList{"-autorun"} << true;
        QTest::newRow("special switch") << QStringList{"--unset_as_default_magnet_app"} << false;
        QTest::newRow("firewall switch second of two")
            << QStringList{"/tmp/a.torrent", "--windows_firewall_apply"} << false;
        QTest::newRow("firewall switch second of three is a link")
            << QStringList{"/tmp/a.torrent", "--windows_firewall_apply", "x"} << true;
    }
    void laterStartHandsItsArgumentsOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, sent);
        platform::SingleInstancePeer running(kId);
        QVERIFY(!running.isClient());
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);

        ProgramRun later(arguments);
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.process().exitCode(), 0);
        QVERIFY(later.standardError().contains("Another application is running; exiting ..."));
        QVERIFY(!later.standardError().contains(kRunning));
        // The later start waits for the receipt, so by now the message has been delivered.
        QCoreApplication::processEvents();
        if (sent) {
            QCOMPARE(received.count(), 1);
            QCOMPARE(received.first().first().toString(), arguments.join('\n'));
        } else {
            QCOMPARE(received.count(), 0);
        }
    }

    void runningProgramReceivesAndSurvivesAKilledOwner()
    {
        ProgramRun first({});
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        {
            platform::SingleInstancePeer client(kId);
            QVERIFY(client.isClient());
            QVERIFY(client.sendMessage("http://example.org/a\nhttp://example.org/b", 5000));
        }
        QVERIFY(first.waitForStandardError("onInstanceMessage 2 argument(s)"));

        first.signal(SIGKILL);
        QVERIFY(first.waitForExit());

        // The lock and the socket of the dead instance are taken over.
        platform::SingleInstancePeer next(kId);
        QVERIFY(!next.isClient());
        QSignalSpy received(&next, &platform::SingleInstancePeer::messageReceived);
        ProgramRun later({"magnet:?xt=urn:btih:abc"});
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitCode(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("magnet:?xt=urn:btih:abc"));
    }

    void terminationSignalQuitsNormally_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationSignalQuitsNormally()
    {
        QFETCH(int, signalNumber);
        ProgramRun program({});
        QVERIFY(program.waitForStandardError(kRunning));
        program.signal(signalNumber);
        QVERIFY(program.waitForExit());
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(program.standardError().contains("End Dravik"));
    }

    void oversizedMessageIsRefused()
    {
        platform::SingleInstancePeer running(kId);
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);

        QLocalSocket socket;
        socket.connectToServer(running.serverName());
        QVERIFY(socket.waitForConnected(5000));
        const quint32 length =
            qToBigEndian(quint32(platform::SingleInstancePeer::kMaxMessageBytes + 1));
        socket.write(reinterpret_cast<const char*>(&length), sizeof(length));
        socket.write(QByteArray(64, 'x'));
        QVERIFY(socket.waitForBytesWritten(5000));
        QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(received.count(), 0);

        platform::SingleInstancePeer client(kId);
        QVERIFY(!client.sendMessage(
            QString(platform::SingleInstancePeer::kMaxMessageBytes + 1, 'x'), 1000));
        QCOMPARE(received.count(), 0);
    }

    // Settings, data and the log stay beside a portable executable; nothing goes to HOME.
    void portableModeKeepsEverythingBesideTheExecutable_data()
    {
        QTest::addColumn<bool>("markerIsFolder");
        QTest::newRow("file named portable") << false;
        QTest::newRow("folder named portable") << true;
    }
    void portableModeKeepsEverythingBesideTheExecutable()
    {
        QFETCH(bool, markerIsFolder);
        QTemporaryDir appDir;
        const QString copy = appDir.filePath("dravik");
        QVERIFY(QFile::copy(TestEnvironment::executable(), copy));
        if (markerIsFolder) {
            QVERIFY(QDir(appDir.path()).mkdir("portable"));
        } else {
            QFile marker(appDir.filePath("portable"));
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        {
            QSettings ini(appDir.filePath("Dravik/Dravik.ini"), QSettings::IniFormat);
            ini.setValue("LoggingEnabled", true);
        }
        const QString home = TestEnvironment::root() + "/home";
        QDir(home + "/.config/Dravik").removeRecursively();
        QDir(home + "/.local/share/Dravik").removeRecursively();

        ProgramRun program({}, copy);
        QVERIFY(program.waitForStandardError(kRunning));
        program.signal(SIGTERM);
        QVERIFY(program.waitForExit());
        QCOMPARE(program.process().exitCode(), 0);

        QFile log(appDir.filePath("Dravik/Dravik.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray content = log.readAll();
        QVERIFY(content.contains("[Debug] --- Logging Started ---"));
        QVERIFY(content.contains("[Debug] End Dravik"));
        QVERIFY(!QFileInfo::exists(home + "/.config/Dravik"));
        QVERIFY(!QFileInfo::exists(home + "/.local/share/Dravik"));
    }

    void noLogFileUnlessEnabled()
    {
        const QString dataDir = TestEnvironment::root() + "/home/.local/share/Dravik/Dravik";
        ProgramRun program({});
        QVERIFY(program.waitForStandardError(kRunning));
        program.signal(SIGTERM);
        QVERIFY(program.waitForExit());
        QVERIFY(QDir(dataDir).entryList({"Dravik*.txt"}, QDir::AllEntries).isEmpty());
    }
};

DRAVIK_TEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
