#include "app/application.h"
#include "common/platform/instanceserver.h"
#include "common/platform/singleinstancepeer.h"
#include "support/programrun.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using dravik_test::ProgramRun;
using dravik_test::TestEnvironment;

namespace {

const QString kId = QStringLiteral("Dravik");

// Where the instance lock and socket of this user are (a peer's names, taken and given back).
struct InstancePaths
{
    QString lock;
    QString socket;
};
InstancePaths instancePaths()
{
    platform::SingleInstancePeer probe(kId);
    return {probe.lockFilePath(), probe.serverName()};
}

sockaddr_un socketAddress(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof(address.sun_path) - 1));
    return address;
}

const QString kRunning = QStringLiteral("Starting Dravik BitTorrent Client version 0.1.1.5");
const char kAcknowledge = '\x06';
const char kRefused = '\x15';

// The first half of a hand-over, made by hand: connected to the instance's server, the message
// sent and its answer read. Reads on the socket give up after 5 s.
class HandOverSocket
{
public:
    HandOverSocket(const QString& server, const QByteArray& message)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = socketAddress(QFile::encodeName(server));
        const timeval limit{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const quint32 length = qToBigEndian(quint32(message.size()));
        const QByteArray frame =
            QByteArray(reinterpret_cast<const char*>(&length), sizeof(length)) + message;
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size() &&
            ::recv(m_fd, &m_answer, 1, 0) != 1) {
            m_answer = 0;
        }
    }
    ~HandOverSocket() { ::close(m_fd); }
    HandOverSocket(const HandOverSocket&) = delete;
    HandOverSocket& operator=(const HandOverSocket&) = delete;

    int fd() const { return m_fd; }
    // The instance's answer to the message; 0 when none came.
    char answer() const { return m_answer; }

private:
    int m_fd;
    char m_answer = 0;
};
// A later start's exit code when its arguments were not taken.
const int kHandOverFailed = 2;

// A listening socket of our own at `path`, for a server made by hand.
int listeningSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(QFile::encodeName(path));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// The number the next descriptor would get: a limit of it leaves no descriptor to open.
rlim_t nextDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return rlim_t(fd);
}

// Whether a warning holding `text` was logged, from any thread, since construction.
class WarningWatch
{
public:
    explicit WarningWatch(const char* text)
    {
        s_text = text;
        s_seen = false;
        s_previous = qInstallMessageHandler(&WarningWatch::handle);
    }
    ~WarningWatch() { qInstallMessageHandler(s_previous); }
    bool seen() const { return s_seen; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains(QLatin1String(s_text))) {
            s_seen = true;
        }
        s_previous(type, context, message);
    }
    static inline const char* s_text = nullptr;
    static inline std::atomic<bool> s_seen{false};
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }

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

    // What a start hands on: local paths made absolute against its own folder, links as links,
    // even with blanks around them (a password must not become part of a file name).
    void argumentsMadeAbsolute_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("handed");
        QTest::newRow("relative path") << "a.torrent"
                                       << "/work/a.torrent";
        QTest::newRow("path with a leading blank") << " a.torrent"
                                                   << "/work/ a.torrent";
        QTest::newRow("absolute path") << "/tmp/../b.torrent"
                                       << "/tmp/../b.torrent";
        QTest::newRow("home path") << "~/c.torrent"
                                   << "~/c.torrent";
        QTest::newRow("switch") << "-autorun"
                                << "-autorun";
        QTest::newRow("link") << "http://usr:Sp4cePw@127.0.0.1:9/f"
                              << "http://usr:Sp4cePw@127.0.0.1:9/f";
        QTest::newRow("link with a leading blank") << " http://usr:Sp4cePw@127.0.0.1:9/f"
                                                   << "http://usr:Sp4cePw@127.0.0.1:9/f";
        QTest::newRow("magnet between tabs and line ends") << "\t magnet:?xt=urn:btih:aa\r\n"
                                                           << "magnet:?xt=urn:btih:aa";
    }
    void argumentsMadeAbsolute()
    {
        QFETCH(QString, argument);
        QFETCH(QString, handed);
        QCOMPARE(absoluteLocalPaths({argument}, QStringLiteral("/work")), QStringList{handed});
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
            << QStringList{"/tmp/a.torrent", "--windows_firewall_apply", "http://x/y"} << true;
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
        // A start without arguments sends its empty message: once it has come, so has anything
        // the start above sent.
        ProgramRun sentinel({});
        QVERIFY(sentinel.waitForExit());
        QStringList expected;
        if (sent) {
            expected << arguments.join('\n');
        }
        expected << QString();
        QTRY_COMPARE(received.count(), expected.size());
        QStringList messages;
        for (const QList<QVariant>& message : qAsConst(received)) {
            messages << message.first().toString();
        }
        QCOMPARE(messages, expected);
    }

    // What the instance says became of the links is the later start's exit code and stderr:
    // 0 only once they are stored.
    void laterStartSaysWhatBecameOfItsLinks_data()
    {
        QTest::addColumn<int>("answer"); // a Result, or 0 for an instance that ends unanswering
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        using Result = platform::InstanceReply::Result;
        QTest::newRow("stored") << int(Result::Stored) << QString() << 0 << QString();
        QTest::newRow("refused") << int(Result::NotStored) << "x.torrent: not a torrent" << 3
                                 << "did not store every link:\nx.torrent: not a torrent";
        QTest::newRow("question") << int(Result::AwaitingUser) << "a question" << 4
                                  << "wait for an answer in the running instance's window";
        QTest::newRow("instance ends first") << 0 << QString() << 3 << "did not confirm within";
    }
    void laterStartSaysWhatBecameOfItsLinks()
    {
        QFETCH(int, answer);
        QFETCH(QString, why);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        auto running = std::make_unique<platform::SingleInstancePeer>(kId);
        platform::InstanceReply reply;
        connect(running.get(), &platform::SingleInstancePeer::messageReceived, this,
                [&] { reply = running->delayReply(); });
        ProgramRun later({"http://example.org/told.iso"});
        QTRY_VERIFY2(!reply.isNull(), qPrintable(later.standardError()));
        // Held back: the start waits.
        QVERIFY(!later.waitForExit(300));
        if (answer == 0) {
            running.reset();
        } else {
            reply.send(platform::InstanceReply::Result(answer), why);
        }
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitCode(), exitCode);
        QVERIFY2(later.standardError().contains(said), qPrintable(later.standardError()));
        QVERIFY(later.standardError().contains("Another application is running; exiting ..."));
    }

    // The program's own answers: a link is on disk by the time its start exits 0; what it
    // refuses, or asks the user about, is said.
    void programTellsWhatBecameOfTheLinks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("one link") << QStringList{"http://127.0.0.1:9/stored.iso"} << 0 << QString();
        QTest::newRow("nothing") << QStringList() << 0 << QString();
        QTest::newRow("autorun") << QStringList{"-autorun"} << 0 << QString();
        QTest::newRow("torrent file not there")
            << QStringList{"/nowhere/x.torrent"} << 3 << "/nowhere/x.torrent: no such file";
        QTest::newRow("scheme it cannot fetch")
            << QStringList{"ftp://joe:pw@127.0.0.1:9/f.bin"} << 3
            << "ftp://127.0.0.1:9/f.bin: not a link that can be downloaded";
        QTest::newRow("two links: the add-links dialog")
            << QStringList{"http://127.0.0.1:9/a.iso", "http://127.0.0.1:9/b.iso"} << 4
            << "wait for an answer";
    }
    void programTellsWhatBecameOfTheLinks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        dravik_test::ProgramHome home;
        ProgramRun first({}, QString(), home.environment());
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        ProgramRun later(arguments, QString(), home.environment());
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitCode(), exitCode);
        QVERIFY2(later.standardError().contains(said), qPrintable(later.standardError()));
        QVERIFY(!later.standardError().contains("joe:pw"));
        if (exitCode == 0 && !arguments.isEmpty() && !arguments.contains("-autorun")) {
            QVERIFY(!home.storedAttribute(arguments.first(), "downloadType").isEmpty());
        }
        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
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
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("magnet:?xt=urn:btih:abc"));
    }

    // A link with a blank before it, handed over by a later start, is added as a link and its
    // password reaches neither log.
    void handedOverLinkWithBlankIsALink()
    {
        dravik_test::ProgramHome home;
        ProgramRun first({}, QString(), home.environment());
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        const QString link = QStringLiteral("http://usr:Sp4cePw@127.0.0.1:9/file.iso");
        ProgramRun later({QLatin1Char(' ') + link}, QString(), home.environment(), home.path());
        QVERIFY(later.waitForExit());
        QVERIFY2(first.waitForStandardError("onInstanceMessage 1 argument(s)"),
                 qPrintable(later.standardError()));
        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
        QVERIFY2(!first.standardError().contains("Sp4cePw"), qPrintable(first.standardError()));
        QVERIFY2(!later.standardError().contains("Sp4cePw"), qPrintable(later.standardError()));
        QFile model(home.modelStateFile());
        QVERIFY(model.open(QIODevice::ReadOnly));
        // Stored without its user info, as every link is.
        const QByteArray stored = model.readAll();
        QVERIFY2(stored.contains("initialURL=\"http://127.0.0.1:9/file.iso\"") &&
                     stored.contains("downloadType=\"RemoteUrl\""),
                 stored.constData());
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

    // A message over the cap is refused unread, with an answer that says so, and the running
    // instance learns of its size so it can tell the user. What a later start of the program
    // shows is tested below.
    void oversizedMessageIsRefused()
    {
        platform::SingleInstancePeer running(kId);
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);
        QSignalSpy dropped(&running, &platform::SingleInstancePeer::oversizedMessageDropped);
        const qint64 over = platform::SingleInstancePeer::kMaxMessageBytes + 1;

        QLocalSocket socket;
        socket.connectToServer(running.serverName());
        QVERIFY(socket.waitForConnected(5000));
        const quint32 length = qToBigEndian(quint32(over));
        socket.write(reinterpret_cast<const char*>(&length), sizeof(length));
        socket.write(QByteArray(64, 'x'));
        QVERIFY(socket.waitForBytesWritten(5000));
        QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(socket.readAll(), QByteArray(1, kRefused));
        QTRY_COMPARE(dropped.count(), 1);
        QCOMPARE(dropped.first().first().toLongLong(), over);

        // The peer sends only the length of such a message.
        platform::SingleInstancePeer client(kId);
        client.sendMessage(QString(int(over) + 9, 'x'), 5000);
        QTRY_COMPARE(dropped.count(), 2);
        QCOMPARE(dropped.last().first().toLongLong(), over + 9);
        QCOMPARE(received.count(), 0);
    }

    void laterStartWithTooManyLinksIsReported()
    {
        ProgramRun first({});
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        // One argument may hold at most 128 KiB: ten of 110 KiB are over the cap together.
        QStringList links;
        for (int i = 0; i < 10; ++i) {
            links << QStringLiteral("http://example.org/%1/").arg(i) + QString(110 * 1024, 'a');
        }
        ProgramRun later(links);
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitCode(), kHandOverFailed);
        QVERIFY2(later.standardError().contains("that can be handed over; they were dropped"),
                 qPrintable(later.standardError().left(2000)));
        QVERIFY2(first.waitForStandardError("onOversizedInstanceMessage: a later start's links of"),
                 qPrintable(first.standardError()));
        QVERIFY(!first.standardError().contains("onInstanceMessage"));
    }

    // The running instance's notice: over its window, without blocking it, one at a time.
    void droppedLinksNotice()
    {
        QWidget window;
        window.show();
        showDroppedLinksNotice(&window, 2 << 20);
        showDroppedLinksNotice(&window, 3 << 20);
        const QList<QMessageBox*> notices = window.findChildren<QMessageBox*>();
        QCOMPARE(notices.size(), 1);
        QMessageBox* notice = notices.first();
        QTRY_VERIFY(notice->isVisible());
        QVERIFY(!notice->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY2(notice->text().contains("2.00 MB") && notice->text().contains("1.00 MB"),
                 qPrintable(notice->text()));
        notice->close();
        QTRY_VERIFY(window.findChildren<QMessageBox*>().isEmpty());
        showDroppedLinksNotice(&window, 2 << 20);
        QCOMPARE(window.findChildren<QMessageBox*>().size(), 1);
        delete window.findChild<QMessageBox*>();
    }

    // One frame a connection: what a peer sends after it is not read, and the connection closes,
    // so a flood costs the running instance nothing.
    void floodAfterAFrameIsNotBuffered_data()
    {
        QTest::addColumn<int>("messageBytes");
        QTest::newRow("short message") << 16;
        QTest::newRow("longest message") << int(platform::SingleInstancePeer::kMaxMessageBytes);
    }
    void floodAfterAFrameIsNotBuffered()
    {
        QFETCH(int, messageBytes);
        platform::SingleInstancePeer running(kId);
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        const sockaddr_un address = socketAddress(QFile::encodeName(running.serverName()));
        QVERIFY(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);

        const quint32 length = qToBigEndian(quint32(messageBytes));
        QByteArray pending(reinterpret_cast<const char*>(&length), sizeof(length));
        pending += QByteArray(messageBytes, 'm');
        pending += kAcknowledge; // the confirmation, sent ahead of the answer
        const qint64 frameBytes = pending.size();
        const QByteArray flood(1 << 20, 'f');
        const qint64 offered = qint64(64) << 20;
        qint64 sent = 0;
        // Sends what the connection takes until the server closes it (at its time-out at the
        // latest) or has taken the whole flood.
        while (sent < frameBytes + offered) {
            const QByteArray& chunk = pending.isEmpty() ? flood : pending;
            const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) {
                break; // closed
            }
            if (n > 0) {
                sent += n;
                pending.remove(0, pending.isEmpty() ? 0 : int(n));
            } else {
                pollfd writable{fd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
            }
        }
        QVERIFY2(sent - frameBytes < qint64(4) << 20,
                 qPrintable(QString::number(sent - frameBytes) + " bytes taken after the frame"));
        char answer = 0;
        QCOMPARE(::recv(fd, &answer, 1, 0), ssize_t(1));
        QCOMPARE(answer, kAcknowledge);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QString(messageBytes, 'm'));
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

    // Without a private runtime folder the lock and the socket go to a folder of our own in the
    // temporary folder; one someone else could have planted or entered is not used, and the
    // private folder inside the data folder takes its place.
    void singleInstanceFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("usable");
        QTest::newRow("no runtime folder") << "none" << true;
        QTest::newRow("runtime folder open to others") << "open runtime" << true;
        QTest::newRow("planted folder open to all") << "open" << false;
        QTest::newRow("planted folder of another user") << "foreign" << false;
        QTest::newRow("planted link to a private folder") << "link" << false;
    }
    void singleInstanceFolderIsPrivate()
    {
        QFETCH(QString, setup);
        QFETCH(bool, usable);
        QTemporaryDir temp;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmpdir = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            tmpdir.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmpdir);
        });
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString own = temp.path() + QStringLiteral("/dravik-%1").arg(::getuid());
        const QByteArray ownName = QFile::encodeName(own);
        if (setup == "open runtime") {
            const QString open = temp.filePath("runtime");
            QVERIFY(QDir().mkdir(open));
            QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
        } else if (setup == "open") {
            QVERIFY(::mkdir(ownName.constData(), 0700) == 0);
            QVERIFY(::chmod(ownName.constData(), 0777) == 0);
        } else if (setup == "foreign") {
            if (::getuid() != 0) {
                QSKIP("needs root to give a folder to another user");
            }
            QVERIFY(::mkdir(ownName.constData(), 0700) == 0);
            QVERIFY(::chown(ownName.constData(), 65534, 65534) == 0);
        } else if (setup == "link") {
            QVERIFY(QDir().mkdir(temp.filePath("elsewhere")));
            QVERIFY(::chmod(QFile::encodeName(temp.filePath("elsewhere")).constData(), 0700) == 0);
            QVERIFY(QFile::link(temp.filePath("elsewhere"), own));
        }
        if (!usable) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SingleInstancePeer: refusing"));
        }
        platform::SingleInstancePeer peer(kId);
        QVERIFY(peer.isPrimary());
        const QString folder = usable ? own : platform::SingleInstancePeer::dataFolderPath();
        QCOMPARE(QFileInfo(peer.lockFilePath()).absolutePath(), folder);
        QCOMPARE(QFileInfo(peer.serverName()).absolutePath(), folder);
        QVERIFY(QFileInfo::exists(peer.lockFilePath()));
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::getuid());
        if (!usable) {
            QVERIFY(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
        // And it works: a later start finds it and gets its message through.
        QSignalSpy received(&peer, &platform::SingleInstancePeer::messageReceived);
        ProgramRun later({"http://example.org/x"});
        QVERIFY(later.waitForExit());
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("http://example.org/x"));
    }

    // Two starts of the program on one data folder: the later one hands over, whether the
    // temporary folder was planted by someone else (and perhaps removed again meanwhile), the
    // later start has no runtime folder or another one, the data folder's instance entry was
    // left open to others or replaced by something of the user's own, or the data folder's path
    // is longer than a socket name may be.
    void laterStartOnTheSameDataHandsOver_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("planted folder open to all") << "open";
        QTest::newRow("planted folder of another user, open to all") << "foreign";
        QTest::newRow("planted folder removed before the later start") << "removed";
        QTest::newRow("later start without the runtime folder") << "runtime";
        QTest::newRow("instance folder open to others") << "instance open";
        QTest::newRow("instance entry a link to a folder") << "instance link";
        QTest::newRow("instance entry a file") << "instance file";
        QTest::newRow("data folder path of 180 characters") << "long data";
    }
    void laterStartOnTheSameDataHandsOver()
    {
        QFETCH(QString, setup);
        dravik_test::ProgramHome home;
        QTemporaryDir temp;
        QProcessEnvironment environment = home.environment();
        environment.insert("TMPDIR", temp.path());
        const QByteArray planted =
            QFile::encodeName(temp.path() + QStringLiteral("/dravik-%1").arg(::getuid()));
        if (setup == "open" || setup == "foreign" || setup == "removed") {
            environment.remove("XDG_RUNTIME_DIR");
            QVERIFY(::mkdir(planted.constData(), 0700) == 0);
            QVERIFY(::chmod(planted.constData(), 0777) == 0);
        }
        if (setup == "foreign") {
            if (::getuid() != 0) {
                QSKIP("needs root to give a folder to another user");
            }
            QVERIFY(::chown(planted.constData(), 65534, 65534) == 0);
        }
        if (setup == "long data") {
            QString data = home.path() + QStringLiteral("/share");
            while (data.size() < 180 - int(strlen("/Dravik/Dravik/instance"))) {
                data += QStringLiteral("/folder");
            }
            environment.insert("XDG_DATA_HOME", data);
        }
        const QString instance =
            environment.value("XDG_DATA_HOME") + QStringLiteral("/Dravik/Dravik/instance");
        const QByteArray instanceName = QFile::encodeName(instance);
        QVERIFY(QDir().mkpath(QFileInfo(instance).path()));
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        if (setup == "instance open") {
            QVERIFY(::mkdir(instanceName.constData(), 0755) == 0);
            QVERIFY(::chmod(instanceName.constData(), 0755) == 0);
        } else if (setup == "instance link") {
            QVERIFY(::mkdir(QFile::encodeName(elsewhere).constData(), 0700) == 0);
            QVERIFY(QFile::link(elsewhere, instance));
        } else if (setup == "instance file") {
            QFile file(instance);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        ProgramRun first({}, QString(), environment);
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        if (setup == "removed") {
            QVERIFY(::rmdir(planted.constData()) == 0);
        } else if (setup == "runtime") {
            environment.remove("XDG_RUNTIME_DIR");
        } else if (setup.startsWith("instance") || setup == "long data") {
            // Not the runtime folder of the first start: only the data folder tells of it.
            const QString runtime = home.path() + QStringLiteral("/run2");
            QVERIFY(::mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
            environment.insert("XDG_RUNTIME_DIR", runtime);
        }

        ProgramRun later({"http://example.org/later"}, QString(), environment);
        QVERIFY2(later.waitForExit(), qPrintable(later.standardError()));
        QCOMPARE(later.process().exitCode(), 0);
        QVERIFY2(later.standardError().contains("Another application is running; exiting ..."),
                 qPrintable(later.standardError()));
        QVERIFY(!later.standardError().contains(kRunning));
        QVERIFY2(first.waitForStandardError("onInstanceMessage 1 argument(s)"),
                 qPrintable(later.standardError()));
        if (setup == "open" || setup == "foreign") {
            QVERIFY(QDir(QFile::decodeName(planted))
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
        struct stat info;
        QVERIFY(::lstat(instanceName.constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::getuid());
        if (setup == "instance link") {
            QVERIFY(
                QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }

    // What another user owns is never used: not the data folder (with the log switched on, not
    // even for the log) and not its instance entry. The program says so in a critical box and
    // does not run.
    void foreignFolderIsRefused_data()
    {
        QTest::addColumn<QString>("entry"); // below the data folder; empty: the data folder
        QTest::addColumn<bool>("link");
        QTest::newRow("data folder of another user") << "" << false;
        QTest::newRow("instance folder of another user") << "instance" << false;
        QTest::newRow("instance link of another user") << "instance" << true;
    }
    void foreignFolderIsRefused()
    {
        QFETCH(QString, entry);
        QFETCH(bool, link);
        if (::getuid() != 0) {
            QSKIP("needs root to give a folder to another user");
        }
        dravik_test::ProgramHome home;
        {
            QSettings settings(home.settingsFile(), QSettings::IniFormat);
            settings.setValue("LoggingEnabled", true);
        }
        const QString data = home.path() + QStringLiteral("/.local/share/Dravik/Dravik");
        QVERIFY(QDir().mkpath(data));
        const QString foreign = entry.isEmpty() ? data : data + QLatin1Char('/') + entry;
        const QByteArray name = QFile::encodeName(foreign);
        if (link) {
            QVERIFY(QDir().mkdir(home.path() + QStringLiteral("/target")));
            QVERIFY(QFile::link(home.path() + QStringLiteral("/target"), foreign));
        } else if (!entry.isEmpty()) {
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
        }
        QVERIFY(::lchown(name.constData(), 65534, 65534) == 0);
        if (!link) {
            QVERIFY(::chmod(name.constData(), 0777) == 0);
        }

        ProgramRun refused({"http://example.org/f"}, QString(), home.environment());
        // It then waits for the user to read its message box.
        QVERIFY2(refused.waitForStandardError(QStringLiteral("Application: the folder %1 belongs "
                                                             "to another user; not starting.")
                                                  .arg(foreign)),
                 qPrintable(refused.standardError()));
        QVERIFY(!refused.standardError().contains(kRunning));
        struct stat info;
        QVERIFY(::lstat(name.constData(), &info) == 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(S_ISLNK(info.st_mode), link);
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/modelState.xml")));
        if (entry.isEmpty()) {
            QVERIFY(QDir(data).entryList({"Dravik*.txt"}).isEmpty());
        }
    }

    // No folder of this user alone for the lock at all: the program says so and does not run.
    void noPrivateFolderRefusesToStart()
    {
        dravik_test::ProgramHome home;
        QTemporaryDir temp;
        QProcessEnvironment environment = home.environment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", temp.path());
        // Nothing can be made under a regular file, not even by root.
        environment.insert("XDG_DATA_HOME", "/proc/version/data");
        const QByteArray planted =
            QFile::encodeName(temp.path() + QStringLiteral("/dravik-%1").arg(::getuid()));
        QVERIFY(::mkdir(planted.constData(), 0700) == 0);
        QVERIFY(::chmod(planted.constData(), 0777) == 0);

        ProgramRun refused({"http://example.org/f"}, QString(), environment);
        // It then waits for the user to read its message box.
        QVERIFY2(refused.waitForStandardError("no private folder for the instance lock; not "
                                              "starting"),
                 qPrintable(refused.standardError()));
        QVERIFY(refused.standardError().contains("/proc/version/data/Dravik/Dravik/instance"));
        QVERIFY(!refused.standardError().contains(kRunning));
    }

    // A server listening under the socket's name for another user gets nothing.
    void laterStartChecksTheServersUser()
    {
        if (::getuid() != 0) {
            QSKIP("needs root to listen as another user");
        }
        const InstancePaths paths = instancePaths();
        QLockFile lock(paths.lock);
        QVERIFY(lock.tryLock(0));
        int ready[2];
        int result[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(result) == 0);
        const QByteArray path = QFile::encodeName(paths.socket);
        const sockaddr_un address = socketAddress(path);
        const pid_t child = ::fork();
        if (child == 0) {
            // Only plain system calls after fork.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
                ::_exit(1);
            }
            ::alarm(20);
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            const int connection = ::accept(fd, nullptr, nullptr);
            int total = 0;
            char buffer[256];
            for (ssize_t n; (n = ::read(connection, buffer, sizeof(buffer))) > 0;) {
                total += int(n);
            }
            (void)!::write(result[1], &total, sizeof(total));
            ::_exit(0);
        }
        QVERIFY(child > 0);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));

        platform::SingleInstancePeer later(kId);
        QVERIFY(later.isClient());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("belongs to another user"));
        QVERIFY(!later.sendMessage("http://joe:secret@example.org/f", 3000));
        int total = -1;
        QCOMPARE(::read(result[0], &total, sizeof(total)), ssize_t(sizeof(total)));
        QCOMPARE(total, 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        for (const int fd : {ready[0], ready[1], result[0], result[1]}) {
            ::close(fd);
        }
        ::unlink(path.constData());
    }

    void idleConnectionIsClosed()
    {
        platform::SingleInstancePeer running(kId);
        QLocalSocket idle;
        idle.connectToServer(running.serverName());
        QVERIFY(idle.waitForConnected(5000));
        QSignalSpy disconnected(&idle, &QLocalSocket::disconnected);
        QVERIFY(disconnected.wait(platform::SingleInstancePeer::kConnectionTimeoutMs + 5000));
    }

    // Hundreds of idle connections of the same user: later starts still get through.
    void idleConnectionsDoNotBreakTheHandOff()
    {
        // The running program gets few descriptors, as a busy process would have left.
        rlimit previous{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &previous) == 0);
        rlimit few{256, previous.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &few) == 0);
        ProgramRun first({});
        rlimit many{std::min<rlim_t>(previous.rlim_max, 4096), previous.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &many) == 0);
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &previous); });
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));

        const sockaddr_un address = socketAddress(QFile::encodeName(instancePaths().socket));
        std::vector<int> idle;
        const auto closeIdle = qScopeGuard([&] {
            for (const int fd : idle) {
                ::close(fd);
            }
        });
        for (int i = 0; i < 600; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                ::close(fd);
                break; // the server is gone
            }
            idle.push_back(fd);
        }
        QCOMPARE(int(idle.size()), 600);

        ProgramRun later({"http://example.org/after"});
        QVERIFY(later.waitForExit());
        QVERIFY2(first.waitForStandardError("onInstanceMessage 1 argument(s)"),
                 qPrintable(later.standardError()));
        QVERIFY(!later.standardError().contains("did not acknowledge"));
    }

    // A later start whose message was not taken says so.
    void unacknowledgedHandOffIsReported()
    {
        const InstancePaths paths = instancePaths();
        QLockFile lock(paths.lock);
        QVERIFY(lock.tryLock(0));
        QLocalServer silent;
        QVERIFY(silent.listen(paths.socket));

        ProgramRun later({"http://example.org/lost"});
        QVERIFY(later.waitForExit());
        QCOMPARE(later.process().exitCode(), kHandOverFailed);
        QVERIFY2(later.standardError().contains(
                     "the running instance did not acknowledge the message; the arguments were "
                     "not handed over"),
                 qPrintable(later.standardError()));
    }

    // A file manager opening many torrents at once starts the program for each: every link is
    // added exactly once, and every start exits 0 with its link on disk.
    void manyLaterStartsAtOnce()
    {
        dravik_test::ProgramHome home;
        ProgramRun first({}, QString(), home.environment());
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        const auto link = [](int i) {
            return QStringLiteral("http://127.0.0.1:9/at-once/%1.iso").arg(i);
        };
        std::vector<std::unique_ptr<ProgramRun>> later;
        for (int i = 0; i < 100; ++i) {
            later.push_back(
                std::make_unique<ProgramRun>(QStringList{link(i)}, QString(), home.environment()));
        }
        for (const auto& start : later) {
            QVERIFY(start->waitForExit(60000));
            QVERIFY2(start->process().exitCode() == 0, qPrintable(start->standardError()));
        }
        const auto stored = [&home] { return home.storedList(); };
        const auto storedTimes = [&](const QString& list, int i) {
            return list.count(QStringLiteral("initialURL=\"%1\"").arg(link(i)));
        };
        // Each start exited 0 once its link was on disk; then the list is saved once more at
        // exit.
        const QString onDisk = stored();
        for (int i = 0; i < int(later.size()); ++i) {
            QVERIFY2(storedTimes(onDisk, i) == 1, qPrintable(link(i)));
        }
        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
        const QString list = stored();
        for (int i = 0; i < int(later.size()); ++i) {
            QCOMPARE(storedTimes(list, i), 1);
        }
    }

    // Later starts racing the program's exit: each one told that its link was taken finds it in
    // the list saved at the exit, although the program quit before it could open it. Those that
    // came too late run in its place, one after the other, and are ended in turn.
    void linksTakenWhileQuittingAreStored()
    {
        dravik_test::ProgramHome home;
        ProgramRun first({}, QString(), home.environment());
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        const auto link = [](int i) {
            return QStringLiteral("http://127.0.0.1:9/quitting/%1.iso").arg(i);
        };
        std::vector<std::unique_ptr<ProgramRun>> later;
        for (int i = 0; i < 40; ++i) {
            later.push_back(
                std::make_unique<ProgramRun>(QStringList{link(i)}, QString(), home.environment()));
        }
        // Links are coming in: some are taken and not yet opened when the signal comes.
        QVERIFY2(first.waitForStandardError("onInstanceMessage"),
                 qPrintable(first.standardError()));
        first.signal(SIGTERM);
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitCode(), 0);

        std::vector<bool> terminated(later.size(), false);
        QElapsedTimer clock;
        clock.start();
        for (size_t i = 0; i < later.size();) {
            ProgramRun& start = *later[i];
            if (start.process().state() == QProcess::NotRunning) {
                ++i;
                continue;
            }
            QVERIFY2(!clock.hasExpired(60000), qPrintable(start.standardError()));
            if (!terminated[i] && start.standardError().contains(kRunning)) {
                start.signal(SIGTERM);
                terminated[i] = true;
            }
            start.waitForExit(100);
        }

        QFile model(home.modelStateFile());
        QVERIFY(model.open(QIODevice::ReadOnly));
        const QString stored = QString::fromUtf8(model.readAll());
        int taken = 0;
        for (size_t i = 0; i < later.size(); ++i) {
            ProgramRun& start = *later[i];
            if (start.process().exitCode() != 0 ||
                !start.standardError().contains("Another application is running; exiting ...")) {
                continue;
            }
            ++taken;
            QVERIFY2(stored.count(QStringLiteral("initialURL=\"%1\"").arg(link(int(i)))) == 1,
                     qPrintable(link(int(i)) + " was taken, and stored " +
                                QString::number(stored.count(link(int(i)))) + " times"));
        }
        QVERIFY(taken > 0);
    }

    // A process of the same user that keeps connecting, and holding its connections without a
    // word, does not stop later starts from handing over.
    void connectingProcessDoesNotStopLaterStarts()
    {
        ProgramRun first({});
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        const sockaddr_un address = socketAddress(QFile::encodeName(instancePaths().socket));
        const pid_t flood = ::fork();
        if (flood == 0) {
            // Only plain system calls after fork.
            ::alarm(60);
            int held[200];
            std::fill(std::begin(held), std::end(held), -1);
            for (unsigned i = 0;; ++i) {
                int& slot = held[i % 200];
                if (slot >= 0) {
                    ::close(slot);
                }
                slot = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ::connect(slot, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            }
        }
        QVERIFY(flood > 0);
        const auto stopFlood = qScopeGuard([flood] {
            ::kill(flood, SIGKILL);
            ::waitpid(flood, nullptr, 0);
        });
        for (int i = 0; i < 5; ++i) {
            ProgramRun later({QStringLiteral("http://example.org/%1").arg(i)});
            QVERIFY(later.waitForExit());
            QVERIFY2(later.process().exitCode() == 0, qPrintable(later.standardError()));
        }
        QTRY_COMPARE(first.standardError().count("onInstanceMessage 1 argument(s)"), 5);
    }

    // A later start that gave up before confirming (its time ran out) reports failure: its
    // message must not be taken.
    void unconfirmedMessageIsNotTaken()
    {
        platform::SingleInstancePeer running(kId);
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);
        for (const QByteArray& message : {QByteArray("gave up"), QByteArray("confirmed")}) {
            const HandOverSocket later(running.serverName(), message);
            QCOMPARE(later.answer(), kAcknowledge);
            const bool confirmed = message == "confirmed";
            const char reply = confirmed ? kAcknowledge : 'x';
            ::send(later.fd(), &reply, 1, MSG_NOSIGNAL);
            // The instance closes the connection once it has the reply, and once it has said
            // what became of a message it took.
            char result[5] = {};
            if (confirmed) {
                // Told by this process's event loop.
                pollfd readable{later.fd(), POLLIN, 0};
                QTRY_VERIFY(::poll(&readable, 1, 0) == 1);
                QCOMPARE(::recv(later.fd(), result, sizeof(result), MSG_WAITALL),
                         ssize_t(sizeof(result)));
                QCOMPARE(result[0], 'S');
            }
            QCOMPARE(::recv(later.fd(), result, 1, 0), ssize_t(0));
        }
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("confirmed"));
    }

    // A later start's confirmation on its way as the instance stops taking messages: either it
    // arrived and the message is taken, or sending it fails and the start knows it was not.
    void confirmationAsTheInstanceStopsIsNeverLost()
    {
        const QByteArray message = "http://example.org/last";
        // The confirmation and the stop meet in the server's next poll more often than not.
        for (int round = 0; round < 20; ++round) {
            platform::SingleInstancePeer running(kId);
            QVERIFY(running.isPrimary());
            const HandOverSocket later(running.serverName(), message);
            QCOMPARE(later.answer(), kAcknowledge);
            const bool confirmed = ::send(later.fd(), &kAcknowledge, 1, MSG_NOSIGNAL) == 1;
            running.stopListening();
            QStringList taken;
            for (const auto& undelivered : running.takeUndeliveredMessages()) {
                taken << undelivered.text;
            }
            QCOMPARE(taken, confirmed ? QStringList{QString::fromUtf8(message)} : QStringList());
        }
    }

    // A start holding the user's lock without listening (it hands its own links to the instance
    // of its list, found through the data folder) keeps it until it exits. A later start that
    // finds it waits meanwhile, then finds that instance too and hands over.
    void laterStartWaitsForALockHolderThatDoesNotListen()
    {
        dravik_test::ProgramHome home;
        ProgramRun first({}, QString(), home.environment());
        QVERIFY2(first.waitForStandardError(kRunning), qPrintable(first.standardError()));
        const QString runtime = home.path() + QStringLiteral("/run2");
        QVERIFY(::mkdir(QFile::encodeName(runtime).constData(), 0700) == 0);
        QLockFile holder(runtime + QStringLiteral("/Dravik-%1.lock").arg(::getuid()));
        QVERIFY(holder.tryLock(0));
        QProcessEnvironment environment = home.environment();
        environment.insert("XDG_RUNTIME_DIR", runtime);

        ProgramRun later({"http://example.org/waited"}, QString(), environment);
        QVERIFY2(later.waitForStandardError("no answer yet"), qPrintable(later.standardError()));
        holder.unlock();
        QVERIFY(later.waitForExit());
        QVERIFY2(later.process().exitCode() == 0, qPrintable(later.standardError()));
        QVERIFY2(first.waitForStandardError("onInstanceMessage 1 argument(s)"),
                 qPrintable(first.standardError()));
    }

    // Without a descriptor to wake its thread with, the server still serves, and stops when
    // asked instead of hanging the exit.
    void serverWithoutAWakeDescriptorServesAndStops()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("server.socket");
        const int listener = listeningSocket(path);
        QVERIFY(listener >= 0);
        std::mutex lock;
        QStringList taken;
        platform::InstanceServer::Callbacks callbacks;
        callbacks.messageTaken = [&](quint64, const QString& message) {
            const std::lock_guard<std::mutex> locked(lock);
            taken << message;
        };
        callbacks.oversizedMessageRefused = [](qint64) {};
        rlimit previous{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &previous) == 0);
        const rlimit none{nextDescriptor(), previous.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
        auto server = std::make_unique<platform::InstanceServer>(std::vector<int>{listener},
                                                                 std::move(callbacks));
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &previous) == 0);

        {
            const HandOverSocket later(path, "woken by time");
            QCOMPARE(later.answer(), kAcknowledge);
            QCOMPARE(::send(later.fd(), &kAcknowledge, 1, MSG_NOSIGNAL), ssize_t(1));
            QTRY_VERIFY([&] {
                const std::lock_guard<std::mutex> locked(lock);
                return taken == QStringList{"woken by time"};
            }());
        }
        auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
        if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The server's thread never ends: so would this test.
            std::fprintf(stderr, "FAIL: the server without a wake descriptor did not stop\n");
            std::_Exit(1);
        }
    }

    // A poll that fails (more descriptors than the limit allows) is tried again: once the cause
    // is gone, the server takes the confirmation that waited and serves later starts again.
    void serverRecoversFromAFailingPoll()
    {
        platform::SingleInstancePeer running(kId);
        QVERIFY(running.isPrimary());
        QSignalSpy received(&running, &platform::SingleInstancePeer::messageReceived);
        const HandOverSocket waiting(running.serverName(), "waited");
        QCOMPARE(waiting.answer(), kAcknowledge);
        const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeOther = qScopeGuard([other] { ::close(other); });
        const sockaddr_un address = socketAddress(QFile::encodeName(running.serverName()));
        QVERIFY(::connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
                0);

        const WarningWatch failed("InstanceServer: poll failed");
        rlimit previous{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &previous) == 0);
        const rlimit few{2, previous.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &few) == 0);
        auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &previous); });
        const char byte = 0;
        ::send(other, &byte, 1, MSG_NOSIGNAL); // wakes the server up
        QTRY_VERIFY(failed.seen());
        restore.dismiss();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &previous) == 0);

        QCOMPARE(::send(waiting.fd(), &kAcknowledge, 1, MSG_NOSIGNAL), ssize_t(1));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("waited"));
        platform::SingleInstancePeer later(kId);
        QVERIFY(later.isClient());
        QVERIFY(later.sendMessage("after", 5000));
        QTRY_COMPARE(received.count(), 2);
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
