// What a hostile HTTP head costs the real program. A server on loopback answers every request
// (HEAD, GET and the retries) with one kind of head; the program, started with a real window on a
// desktop of the bench's own (Xvfb, openbox) and the link queued in its stored list, downloads
// from it. Figures per kind:
// - stall: how long the program's GUI thread kept its window waiting, measured with _NET_WM_PING
//   on the real window (WindowPinger), one ping after another over a window from the server's
//   first connection on (long enough for a retry after the first failure): the longest, and how
//   many stalls passed 100 ms;
// - quit: the time from SIGTERM, sent shortly after the server's first connection (while a head
//   is on its way), to the end of the process.
// Also the program's CPU time over the stall window and how many requests it made.
//   scripts/netns-run build/bin/bench_hostile_heads [--runs N] [--window-ms N] [--kind NAME]
//                                                   [PROGRAM...]
// With several programs (an older build and this one) they are measured in turns.
// DRAVIK_BENCH_STALLS=1 prints each stall over 100 ms; DRAVIK_BENCH_KEEP_LOGS=DIR keeps each
// run's program log there (with QT_MESSAGE_PATTERN='%{time process} [%{threadid}] %{message}'
// its lines carry times and threads).
#include "benchsupport.h"
#include "common/platform/singleinstancepeer.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "goal.h"
#include "programprocess.h"
#include "stallrecord.h"
#include "virtualdesktop.h"
#include "windowpinger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kApplicationId[] = "Dravik";

struct Kind
{
    const char* name;
    QByteArray head; // status line and header lines, without the blank line that ends them
};

QByteArray plainHead(int bodyBytes)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(bodyBytes) + "\r\nConnection: close\r\n";
}

std::vector<Kind> kinds(int bodyBytes)
{
    std::vector<Kind> all;
    all.push_back({"plain head", plainHead(bodyBytes)});
    QByteArray cookies = plainHead(bodyBytes);
    for (int i = 0; i < 990; ++i) {
        cookies += "Set-Cookie: c" + QByteArray::number(i) + '=' + QByteArray(150, 'v') +
                   "; Expires=Thu, 01 Jan 2037 00:00:00 GMT; Path=/; HttpOnly\r\n";
    }
    all.push_back({"990 cookies", cookies});
    all.push_back(
        {"10 MiB line", plainHead(bodyBytes) + "X-Filler: " + QByteArray(10 << 20, 'a') + "\r\n"});
    QByteArray lines = plainHead(bodyBytes);
    for (int i = 0; i < 20000; ++i) {
        lines += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    }
    all.push_back({"20,000 lines", lines});
    return all;
}

// Answers every request on 127.0.0.1 with the same head and body, each connection on a thread
// of its own; bounded in connections and in time, and stopped by its destructor.
class HostileServer
{
public:
    HostileServer(QByteArray head, QByteArray body)
        : m_head(std::move(head)), m_body(std::move(body))
    {
        m_head += "\r\n";
    }
    ~HostileServer()
    {
        m_stop = true;
        if (m_listener.joinable()) {
            m_listener.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread& thread : m_connections) {
            thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool start()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        m_port = ntohs(address.sin_port);
        m_listener = std::thread([this] { listen(); });
        return true;
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(m_port); }
    int requests() const { return m_requests; }
    // Since when the first connection was taken, by `clock`; -1 before.
    qint64 firstConnectionMs() const { return m_firstConnectionMs; }
    void setClock(const QElapsedTimer* clock) { m_clock = clock; }

private:
    static constexpr int kMaxConnections = 200;

    void listen()
    {
        while (!m_stop) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (m_firstConnectionMs < 0 && m_clock) {
                m_firstConnectionMs = m_clock->elapsed();
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (int(m_connections.size()) >= kMaxConnections) {
                ::close(client);
                continue;
            }
            m_connections.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    bool waitFor(int fd, short events)
    {
        while (!m_stop) {
            pollfd wait{fd, events, 0};
            const int ready = ::poll(&wait, 1, 20);
            if (ready > 0) {
                return true;
            }
            if (ready < 0) {
                return false;
            }
        }
        return false;
    }

    void serve(int fd)
    {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            if (!waitFor(fd, POLLIN)) {
                return;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0 || request.size() > 65536) {
                return;
            }
            request.append(buffer, int(got));
        }
        ++m_requests;
        QByteArray answer = m_head;
        if (!request.startsWith("HEAD ")) {
            answer += m_body;
        }
        for (qint64 sent = 0; sent < answer.size();) {
            if (!waitFor(fd, POLLOUT)) {
                return;
            }
            const ssize_t put = ::send(fd, answer.constData() + sent, size_t(answer.size() - sent),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                return; // the client gave up
            }
            sent += qMax<ssize_t>(0, put);
        }
        ::shutdown(fd, SHUT_WR);
        while (waitFor(fd, POLLIN) && ::recv(fd, buffer, sizeof(buffer), 0) > 0) {
        }
    }

    QByteArray m_head;
    QByteArray m_body;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<qint64> m_firstConnectionMs{-1};
    const QElapsedTimer* m_clock = nullptr;
    std::thread m_listener;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

struct Figures
{
    bool ok = false;
    const char* failure = "";
    double stallMs = 0;
    int stallsOver100 = 0;
    int cuts = 0;
    int letGo = 0; // heads cut because the download had let go of their request
    double quitMs = 0;
    double cpuS = 0;
    int requests = 0;
};

// A later start's message to the running program, acknowledged: the time it took, -1 when no
// program answered.
double handOverMs(int timeoutMs)
{
    platform::SingleInstancePeer peer{QString::fromLatin1(kApplicationId)};
    if (!peer.isClient()) {
        return -1; // no program holds the lock (yet)
    }
    QElapsedTimer clock;
    clock.start();
    if (!peer.sendMessage(QString(), timeoutMs)) {
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

class Bench
{
public:
    QString root;
    int windowMs = 25000;
    WindowPinger* pinger = nullptr;

    // The program's process, once it answers a later start.
    pid_t startProgram(const QString& program, const QString& url)
    {
        storeQueuedLink(url);
        const pid_t pid = spawnLogged({program}, root + "/program.log");
        if (pid < 0) {
            return pid;
        }
        QElapsedTimer clock;
        clock.start();
        const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        while (clock.elapsed() < 30000) {
            // Asked only once it listens: a peer made before would take the instance lock.
            if (!runtime.entryList({QStringLiteral("*.socket")}, QDir::System).isEmpty() &&
                handOverMs(1000) >= 0) {
                return pid;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                return -1;
            }
            QThread::msleep(20);
        }
        kill(pid, SIGKILL);
        reapProcess(pid);
        return -1;
    }

    // SIGTERM, then the time until the process has ended (killed after 60 s).
    static double quitMs(pid_t pid, ProcessUsage* usage)
    {
        QElapsedTimer clock;
        clock.start();
        kill(pid, SIGTERM);
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == pid || clock.elapsed() >= 60000) {
                break;
            }
            QThread::usleep(500);
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (clock.elapsed() >= 60000) {
            kill(pid, SIGKILL);
        }
        *usage = reapProcess(pid);
        return ms;
    }

    // Starts `server` and the program downloading from it, and waits for the program's first
    // request: the program's process, or -1 with the reason in `figures`.
    pid_t startAgainst(HostileServer& server, const QString& program, const QElapsedTimer& clock,
                       bool ping, Figures* figures)
    {
        server.setClock(&clock);
        if (!server.start()) {
            figures->failure = "the server did not start";
            return -1;
        }
        const pid_t pid = startProgram(program, server.url());
        if (pid < 0) {
            figures->failure = "the program did not start";
            return -1;
        }
        if (ping && !pinger->findWindow(pid, 20000)) {
            figures->failure = "no window of the program to ping";
            kill(pid, SIGKILL);
            reapProcess(pid);
            return -1;
        }
        while (server.firstConnectionMs() < 0 && clock.elapsed() < 60000) {
            QThread::msleep(1);
        }
        // From the first attempt on: what the start costs is not the head's.
        if (ping) {
            pinger->start();
        }
        return pid;
    }

    Figures measure(const QString& program, const Kind& kind, const QByteArray& body)
    {
        Figures figures;
        QElapsedTimer clock;
        clock.start();
        {
            // The stall: the program downloads from the server for the window while its window
            // is pinged.
            HostileServer server(kind.head, body);
            const pid_t pid = startAgainst(server, program, clock, true, &figures);
            if (pid < 0) {
                return figures;
            }
            while (clock.elapsed() - server.firstConnectionMs() < windowMs) {
                QThread::msleep(20);
            }
            const StallRecord& stalls = pinger->stop();
            figures.stallMs = stalls.longestMs();
            figures.stallsOver100 = stalls.over(100);
            if (qEnvironmentVariableIsSet("DRAVIK_BENCH_STALLS")) {
                for (const StallRecord::Stall& stall : stalls.longStalls()) {
                    std::fprintf(stderr, "  %s, %s: stall of %.0f ms at %.1f s\n", kind.name,
                                 qPrintable(program), stall.ms, stall.atS);
                }
            }
            figures.requests = server.requests();
            ProcessUsage usage;
            quitMs(pid, &usage);
            figures.cpuS = usage.cpuS;
            QFile log(root + "/program.log");
            if (log.open(QIODevice::ReadOnly)) {
                const QByteArray text = log.readAll();
                figures.cuts = text.count("HeadReadWatch: cut a head");
                figures.letGo =
                    text.count("HeadReadWatch: cut the head of a request that was let go");
                const QString keep = qEnvironmentVariable("DRAVIK_BENCH_KEEP_LOGS");
                if (!keep.isEmpty()) {
                    static int kept = 0;
                    QFile::copy(root + "/program.log",
                                QStringLiteral("%1/program-%2.log").arg(keep).arg(++kept));
                }
            }
            if (stalls.samples() == 0 || !usage.reaped) {
                figures.failure =
                    usage.reaped ? "no answer to a ping" : "the program was not reaped";
                return figures;
            }
        }
        {
            // Quitting while the first head is on its way.
            HostileServer server(kind.head, body);
            const pid_t pid = startAgainst(server, program, clock, false, &figures);
            if (pid < 0) {
                return figures;
            }
            QThread::msleep(300);
            ProcessUsage usage;
            figures.quitMs = quitMs(pid, &usage);
            figures.ok = usage.reaped;
        }
        return figures;
    }
};

template <typename Field>
double medianOf(const std::vector<Figures>& runs, Field field)
{
    std::vector<double> values;
    for (const Figures& run : runs) {
        if (run.ok) {
            values.push_back(double(field(run)));
        }
    }
    return values.empty() ? -1 : median(values);
}

} // namespace

int main(int argc, char** argv)
{
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QCoreApplication app(argc, argv);
    int runs = 3;
    QString only;
    QStringList programs;
    Bench bench;
    bench.root = root;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = qMax(1, args[++i].toInt());
        } else if (args[i] == "--window-ms" && i + 1 < args.size()) {
            bench.windowMs = qMax(100, args[++i].toInt());
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            only = args[++i];
        } else {
            programs << QFileInfo(args[i]).absoluteFilePath();
        }
    }
    if (programs.isEmpty()) {
        programs << QCoreApplication::applicationDirPath() + QStringLiteral("/dravik");
    }
    utilities::writeSetting(utilities::Setting::VideoFolder, root + "/downloads");
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);
    qputenv("DRAVIK_LOOPBACK_SESSION", "1");
    QProcess bus;
    startSessionBus(bus);
    VirtualDesktop desktop;
    if (!desktop.start()) {
        return 1;
    }
    WindowPinger pinger(desktop.display());
    if (!pinger.isOpen()) {
        std::fprintf(stderr, "cannot reach the desktop's X server\n");
        return 1;
    }
    bench.pinger = &pinger;

    const QByteArray body(5000, 'b');
    std::printf(
        "each kind: the longest stall of the window (_NET_WM_PING on the real window under "
        "Xvfb) over %d ms from the first request, the stalls over 100 ms, the heads cut while "
        "Qt read them, over the bound and once the download let go of them (the program's "
        "log), and the time from SIGTERM to exit; median of %d runs\n",
        bench.windowMs, runs);
    std::printf("%-14s %-28s %12s %8s %6s %6s %10s %8s %9s %7s\n", "head", "program", "stall",
                ">100ms", "cuts", "let go", "quit", "CPU", "requests", "failed");
    for (const Kind& kind : kinds(body.size())) {
        if (!only.isEmpty() && only != QLatin1String(kind.name)) {
            continue;
        }
        std::vector<std::vector<Figures>> results(size_t(programs.size()));
        for (int run = 0; run < runs; ++run) {
            for (int column = 0; column < programs.size(); ++column) {
                QDir(root + "/downloads").removeRecursively();
                const Figures figures = bench.measure(programs[column], kind, body);
                if (!figures.ok) {
                    std::fprintf(stderr, "%s, %s: %s\n", kind.name, qPrintable(programs[column]),
                                 figures.failure);
                }
                results[size_t(column)].push_back(figures);
            }
        }
        for (int column = 0; column < programs.size(); ++column) {
            const std::vector<Figures>& figures = results[size_t(column)];
            int failed = 0;
            for (const Figures& run : figures) {
                failed += run.ok ? 0 : 1;
            }
            QByteArray name = QFile::encodeName(programs[column]);
            if (name.size() > 28) {
                name = "..." + name.right(25);
            }
            const double stallMs = medianOf(figures, [](const Figures& f) { return f.stallMs; });
            // Each attempt, hostile or not, costs the window no more than a plain one may.
            printWithGoal(QString::asprintf(
                              "%-14s %-28s %9.0f ms %8.0f %6.0f %6.0f %7.0f ms %6.2f s %9.0f %7d",
                              column == 0 ? kind.name : "", name.constData(), stallMs,
                              medianOf(figures, [](const Figures& f) { return f.stallsOver100; }),
                              medianOf(figures, [](const Figures& f) { return f.cuts; }),
                              medianOf(figures, [](const Figures& f) { return f.letGo; }),
                              medianOf(figures, [](const Figures& f) { return f.quitMs; }),
                              medianOf(figures, [](const Figures& f) { return f.cpuS; }),
                              medianOf(figures, [](const Figures& f) { return f.requests; }),
                              failed),
                          failed == 0 ? stallMs : qQNaN(), Goal::below(100, QStringLiteral("ms")),
                          QStringLiteral("longest stall"));
            std::fflush(stdout);
        }
    }
    bus.terminate();
    bus.waitForFinished(5000);
    QDir(root).removeRecursively();
    return 0;
}
