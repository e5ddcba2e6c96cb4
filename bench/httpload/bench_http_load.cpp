// One large plain download through the whole program, on a quiet machine and beside a CPU hog:
// the real program (on a virtual desktop of the benchmark's own, with a private session bus for
// its launcher entry) downloads a link to nginx on loopback that waits queued in its stored list.
// Its CPU time, wall time and peak memory (all resident, and the anonymous part: what the program
// itself holds, without the shared libraries) are taken quiet and loaded, beside curl fetching the
// same file. The time compared with curl's is nginx's, from taking the GET to the file whole on
// disk, for both alike; the start of the process comes before it, and the program's list save,
// which lets the partial-file record go, after it: both are shown apart. The program's window is
// pinged from its first paint to the record's end (_NET_WM_PING, answered by its GUI thread): its
// longest stall.
//   scripts/netns-run build/bin/bench_http_load [--mib N] [--runs N] [--hog THREADS]
//                                               [PROGRAM...]
// With several programs (say an older build and this one) they are measured in turns, in the
// same run. The hog is this process's own busy threads (one per core by default).
#include "benchsupport.h"
#include "common/utilities/residentmemory.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "goal.h"
#include "programprocess.h"
#include "virtualdesktop.h"
#include "windowpinger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

struct Measure
{
    bool ok = false;
    double wallS = 0;        // process start to the complete file
    double getS = 0;         // nginx taking the GET to the complete file
    double recordS = 0;      // the complete file to its partial-file record gone (not for curl)
    double cpuS = 0;         // user and system time of the whole process
    double peakMiB = 0;      // peak resident memory
    double anonMiB = 0;      // peak anonymous resident memory (sampled; not for curl)
    double faults = 0;       // minor page faults
    double switches = 0;     // context switches, voluntary and not
    double netPreempted = 0; // times Qt's HTTP thread was preempted (sampled; not for curl)
    double stallMs = 0;      // the window's longest stall (not for curl)
};

// Busy threads of our own, as other work on the machine would be.
class CpuHog
{
public:
    void start(int threads)
    {
        m_stop = false;
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] {
                volatile quint64 sink = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 100000; ++k) {
                        sink = sink * 6364136223846793005ULL + 1442695040888963407ULL;
                    }
                }
            });
        }
    }
    void stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }
    ~CpuHog() { stop(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

Measure reap(pid_t pid, Measure measure)
{
    const ProcessUsage usage = reapProcess(pid);
    measure.ok = measure.ok && usage.reaped;
    measure.cpuS = usage.cpuS;
    measure.peakMiB = usage.peakMiB;
    measure.faults = usage.faults;
    measure.switches = usage.switches;
    return measure;
}

// The involuntary context switches of the threads of `pid` named `name`, by thread: what
// /proc tells now, kept for threads that have ended since.
void samplePreemptions(pid_t pid, const QByteArray& name, QHash<QString, double>* byThread)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + tid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) {
            continue;
        }
        QFile status(tasks + '/' + tid + "/status");
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("nonvoluntary_ctxt_switches:")) {
                (*byThread)[tid] = line.mid(27).trimmed().toDouble();
            }
        }
    }
}

// Waits until `path` holds `size` bytes, then until nothing marks it partial any more (when
// `record` is given), sampling the memory of `pid` meanwhile; the epoch ms at which the file was
// whole in `wholeAt`.
bool waitForFile(const QString& path, qint64 size, const QString& record, QElapsedTimer& clock,
                 qint64* wholeAt, Measure* measure, pid_t pid)
{
    *wholeAt = -1;
    QHash<QString, double> preempted;
    const bool sample = !record.isEmpty();
    for (int round = 0; clock.elapsed() < 600000; ++round) {
        if (sample) {
            measure->anonMiB =
                qMax(measure->anonMiB, double(utilities::residentMemory(pid).anonymous) / 1048576);
        }
        if (sample && round % 10 == 0) {
            samplePreemptions(pid, "QNetworkAccessM", &preempted);
            measure->netPreempted = 0;
            for (double count : qAsConst(preempted)) {
                measure->netPreempted += count;
            }
        }
        if (*wholeAt < 0 && QFileInfo(path).size() == size) {
            *wholeAt = QDateTime::currentMSecsSinceEpoch();
            measure->wallS = double(clock.nsecsElapsed()) / 1e9;
        }
        if (*wholeAt >= 0 && (record.isEmpty() || !QFileInfo::exists(record))) {
            measure->recordS = double(QDateTime::currentMSecsSinceEpoch() - *wholeAt) / 1e3;
            return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return *wholeAt >= 0 && record.isEmpty(); // ended on its own
        }
        QThread::msleep(2);
    }
    return false;
}

class Bench
{
public:
    QString root;
    QString site;
    QString downloads;
    QString url;
    qint64 size = 0;
    StallRecord worstStalls; // of the program run whose window stalled longest

    bool startNginx(QProcess& nginx)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        QDir().mkpath(root + "/nginx/temp");
        const QString conf = root + "/nginx/nginx.conf";
        QFile file(conf);
        file.open(QIODevice::WriteOnly);
        const QString temp = root + "/nginx/temp";
        file.write(QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                  "pid %1/nginx/nginx.pid;\nerror_log %1/nginx/error.log warn;\n"
                                  "events { worker_connections 64; }\nhttp {\n"
                                  "    log_format timing '$request_method $msec $request_time';\n"
                                  "    access_log %1/nginx/access.log timing;\n"
                                  "    client_body_temp_path %2/body;\n"
                                  "    proxy_temp_path %2/proxy;\n"
                                  "    fastcgi_temp_path %2/fastcgi;\n"
                                  "    uwsgi_temp_path %2/uwsgi;\n"
                                  "    scgi_temp_path %2/scgi;\n"
                                  "    default_type application/octet-stream;\n"
                                  "    sendfile on;\n"
                                  "    server { listen 127.0.0.1:%3; root %4; }\n}\n")
                       .arg(root, temp)
                       .arg(port)
                       .arg(site)
                       .toUtf8());
        file.close();
        const QString program = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/sbin"});
        if (program.isEmpty()) {
            return false;
        }
        nginx.start(program, {"-p", root + "/nginx", "-c", conf, "-e", root + "/nginx/error.log"});
        if (!nginx.waitForStarted()) {
            return false;
        }
        url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(port);
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100)) {
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    void clearDownloads()
    {
        QDir folder(downloads);
        folder.removeRecursively();
        QDir().mkpath(downloads);
    }

    // When nginx took the last GET, in epoch ms: the time it logged at the reply's end less the
    // time the request took. -1 without one.
    qint64 lastGetAt() const
    {
        QFile log(root + "/nginx/access.log");
        if (!log.open(QIODevice::ReadOnly)) {
            return -1;
        }
        qint64 at = -1;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 3 && fields[0] == "GET") {
                at = qint64((fields[1].toDouble() - fields[2].toDouble()) * 1000);
            }
        }
        return at;
    }

    Measure runProgram(const QString& program)
    {
        clearDownloads();
        storeQueuedLink(url);
        Measure measure;
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = spawnLogged({program}, root + "/program.log");
        if (pid < 0) {
            return measure;
        }
        // The window is pinged from its first paint on (the start-up before it is
        // bench_startup's), on a thread of the pinger's own.
        std::atomic<bool> done{false};
        std::thread pinging([&] {
            QFile log(root + "/program.log");
            while (!done.load() && !(log.open(QIODevice::ReadOnly) &&
                                     log.readAll().contains("MainWindow: first paint"))) {
                log.close();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            WindowPinger pinger;
            if (done.load() || !pinger.findWindow(pid, 30000)) {
                return;
            }
            pinger.start();
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const StallRecord& stalls = pinger.stop();
            measure.stallMs = stalls.longestMs();
            if (stalls.longestMs() >= worstStalls.longestMs()) {
                worstStalls = stalls;
            }
        });
        qint64 wholeAt = -1;
        const QString path = downloads + "/big.bin";
        measure.ok =
            waitForFile(path, size, downloads + "/.big.bin.dravik", clock, &wholeAt, &measure, pid);
        done = true;
        pinging.join();
        measure.getS = double(wholeAt - lastGetAt()) / 1e3;
        kill(pid, SIGTERM);
        return reap(pid, measure);
    }

    Measure runCurl()
    {
        clearDownloads();
        Measure measure;
        QElapsedTimer clock;
        clock.start();
        const pid_t pid =
            spawnLogged({"curl", "-s", "-o", downloads + "/big.bin", url}, root + "/curl.log");
        if (pid < 0) {
            return measure;
        }
        qint64 wholeAt = -1;
        const bool whole =
            waitForFile(downloads + "/big.bin", size, QString(), clock, &wholeAt, &measure, pid);
        measure.getS = double(wholeAt - lastGetAt()) / 1e3;
        measure.ok = true;
        measure = reap(pid, measure);
        measure.ok = measure.ok && whole;
        return measure;
    }
};

bool writeSource(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::mt19937_64 random(42);
    std::vector<quint64> block(1 << 17); // 1 MiB
    for (qint64 written = 0; written < size; written += qint64(block.size() * 8)) {
        for (quint64& word : block) {
            word = random();
        }
        file.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 8));
    }
    return true;
}

// Each figure's own median over the runs that succeeded (a failed run counts apart).
Measure median(const std::vector<Measure>& runs)
{
    std::vector<Measure> ok;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(ok),
                 [](const Measure& m) { return m.ok; });
    Measure middle;
    if (ok.empty()) {
        return middle;
    }
    middle.ok = true;
    for (double Measure::*figure :
         {&Measure::wallS, &Measure::getS, &Measure::recordS, &Measure::cpuS, &Measure::peakMiB,
          &Measure::anonMiB, &Measure::faults, &Measure::switches, &Measure::netPreempted,
          &Measure::stallMs}) {
        std::vector<double> values;
        for (const Measure& m : ok) {
            values.push_back(m.*figure);
        }
        middle.*figure = ::median(values);
    }
    return middle;
}

int failures(const std::vector<Measure>& runs)
{
    return int(std::count_if(runs.begin(), runs.end(), [](const Measure& m) { return !m.ok; }));
}

void print(const char* name, const char* load, const Measure& m, int failed, bool program)
{
    if (!m.ok) {
        std::printf("%-28s %-7s  all %d runs failed\n", name, load, failed);
        return;
    }
    std::printf("%-28s %-7s %7.2f s %7.2f s", name, load, m.wallS, m.getS);
    if (program) {
        std::printf(" %7.2f s", m.recordS);
    } else {
        std::printf(" %9s", "-");
    }
    std::printf(" %7.2f s %8.1f MiB", m.cpuS, m.peakMiB);
    if (program) {
        std::printf(" %8.1f MiB", m.anonMiB);
    } else {
        std::printf(" %12s", "-");
    }
    std::printf(" %9.0f %9.0f", m.faults, m.switches);
    if (program) {
        std::printf(" %9.0f %8.1f ms", m.netPreempted, m.stallMs);
    }
    std::printf(failed > 0 ? "  (%d failed)\n" : "\n", failed);
}

} // namespace

int main(int argc, char** argv)
{
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QCoreApplication app(argc, argv);
    int mib = 1024;
    int runs = 3;
    int hogThreads = int(std::thread::hardware_concurrency());
    QStringList programs;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--mib" && i + 1 < args.size()) {
            mib = args[++i].toInt();
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = qMax(1, args[++i].toInt());
        } else if (args[i] == "--hog" && i + 1 < args.size()) {
            hogThreads = args[++i].toInt();
        } else {
            programs << QFileInfo(args[i]).absoluteFilePath();
        }
    }
    if (programs.isEmpty()) {
        programs << QCoreApplication::applicationDirPath() + QStringLiteral("/dravik");
    }

    Bench bench;
    bench.root = root;
    bench.site = root + "/site";
    bench.downloads = root + "/downloads";
    bench.size = qint64(mib) * 1024 * 1024;
    QDir().mkpath(bench.site);
    utilities::writeSetting(utilities::Setting::VideoFolder, bench.downloads);
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);
    qputenv("DRAVIK_LOOPBACK_SESSION", "1");

    VirtualDesktop desktop;
    if (!desktop.start()) {
        return 1;
    }
    QProcess bus;
    if (!startSessionBus(bus)) {
        std::printf("(no dbus-daemon: the program runs without a session bus)\n");
    }

    std::printf("writing %d MiB of source...\n", mib);
    std::fflush(stdout);
    if (!writeSource(bench.site + "/big.bin", bench.size)) {
        std::fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    QProcess nginx;
    if (!bench.startNginx(nginx)) {
        std::fprintf(stderr, "nginx did not start (install-deps.sh installs nginx-light)\n");
        return 1;
    }
    const bool haveCurl = !QStandardPaths::findExecutable("curl").isEmpty();

    // Runs take turns, so that a change in the machine's state meets every program alike.
    const int columns = programs.size() + (haveCurl ? 1 : 0);
    std::vector<std::vector<Measure>> quiet(static_cast<size_t>(columns));
    std::vector<std::vector<Measure>> loaded(static_cast<size_t>(columns));
    CpuHog hog;
    for (int run = 0; run < runs; ++run) {
        for (const bool load : {false, true}) {
            if (load) {
                hog.start(hogThreads);
                QThread::msleep(500);
            }
            for (int column = 0; column < columns; ++column) {
                const bool curl = column == programs.size();
                const Measure m = curl ? bench.runCurl() : bench.runProgram(programs[column]);
                (load ? loaded : quiet)[size_t(column)].push_back(m);
                std::printf(".");
                std::fflush(stdout);
            }
            if (load) {
                hog.stop();
            }
        }
    }
    std::printf("\n\n%d MiB from nginx on loopback, %d runs, each figure the median of those that "
                "succeeded; loaded: %d busy threads\n",
                mib, runs, hogThreads);
    std::printf("%-28s %-7s %9s %9s %9s %9s %12s %12s %9s %9s %9s %11s\n", "", "", "wall", "GET",
                "record", "CPU", "peak RSS", "peak anon", "faults", "switches", "net pre.",
                "stall");
    std::vector<Measure> curlMedians(2);
    if (haveCurl) {
        curlMedians = {median(quiet[size_t(programs.size())]),
                       median(loaded[size_t(programs.size())])};
    }
    for (int column = 0; column < columns; ++column) {
        const bool curl = column == programs.size();
        QByteArray name = curl ? QByteArray("curl") : QFile::encodeName(programs[column]);
        if (name.size() > 28) {
            name = "..." + name.right(25);
        }
        const Measure q = median(quiet[size_t(column)]);
        const Measure l = median(loaded[size_t(column)]);
        print(name.constData(), "quiet", q, failures(quiet[size_t(column)]), !curl);
        print("", "loaded", l, failures(loaded[size_t(column)]), !curl);
        if (!q.ok || !l.ok) {
            continue;
        }
        std::printf("%-28s %-7s %7.2fx %8.2fx %19.2fx\n", "", "ratio", l.wallS / q.wallS,
                    l.getS / q.getS, l.cpuS / q.cpuS);
        if (curl) {
            continue;
        }
        if (haveCurl && curlMedians[0].ok && curlMedians[1].ok) {
            const double quietRatio = q.getS / curlMedians[0].getS;
            const double loadedRatio = l.getS / curlMedians[1].getS;
            printWithGoal(QString::asprintf("    GET to the file whole, quiet:  %.2fx curl's time",
                                            quietRatio),
                          quietRatio, Goal::atMost(1, "x"), QStringLiteral("at or ahead of curl"));
            printWithGoal(QString::asprintf("    GET to the file whole, loaded: %.2fx curl's time",
                                            loadedRatio),
                          loadedRatio, Goal::atMost(1, "x"), QStringLiteral("at or ahead of curl"));
        }
        printWithGoal(
            QString::asprintf("    CPU loaded / quiet:            %.2fx", l.cpuS / q.cpuS),
            l.cpuS / q.cpuS, Goal::atMost(1.2, "x"));
        printWithGoal(QString::asprintf("    peak anonymous memory:         %.1f MiB",
                                        std::max(q.anonMiB, l.anonMiB)),
                      std::max(q.anonMiB, l.anonMiB), Goal::below(64, " MiB"),
                      QStringLiteral("quiet and loaded"));
        printWithGoal(QString::asprintf("    window's longest stall:        %.1f ms quiet, %.1f ms "
                                        "loaded",
                                        q.stallMs, l.stallMs),
                      std::max(q.stallMs, l.stallMs), Goal::below(200, " ms"),
                      QStringLiteral("_NET_WM_PING on the window, medians of the runs"));
    }
    bench.worstStalls.print(QStringLiteral("the program run whose window stalled longest: "),
                            Goal::below(200, " ms"));

    nginx.terminate();
    nginx.waitForFinished(5000);
    bus.terminate();
    bus.waitForFinished(5000);
    QDir(root).removeRecursively();
    return 0;
}
