// One large plain download through the whole program, on a quiet machine and beside a CPU hog:
// the real program (started offscreen, with a private session bus for its launcher entry)
// downloads a link to nginx on loopback that waits queued in its stored list. Its CPU time,
// wall time and peak memory (all resident, and the anonymous part: what the program itself holds,
// without the shared libraries) are taken quiet and loaded, beside curl fetching the same file.
//   scripts/netns-run build/bin/bench_http_load [--mib N] [--runs N] [--hog THREADS]
//                                               [PROGRAM...]
// With several programs (say an older build and this one) they are measured in turns, in the
// same run. The hog is this process's own busy threads (one per core by default).
#include "benchsupport.h"
#include "common/utilities/residentmemory.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "programprocess.h"

#include <QCoreApplication>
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
    double wallS = 0;        // start to the complete file
    double transferS = 0;    // first byte on disk to the complete file
    double cpuS = 0;         // user and system time of the whole process
    double peakMiB = 0;      // peak resident memory
    double anonMiB = 0;      // peak anonymous resident memory (sampled; not for curl)
    double faults = 0;       // minor page faults
    double switches = 0;     // context switches, voluntary and not
    double netPreempted = 0; // times Qt's HTTP thread was preempted (sampled; not for curl)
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

// Waits until `path` holds `size` bytes and nothing marks it partial any more, sampling the
// anonymous memory of `pid` meanwhile.
bool waitForFile(const QString& path, qint64 size, const QString& record, QElapsedTimer& clock,
                 double* firstByteS, Measure* measure, pid_t pid)
{
    *firstByteS = -1;
    QHash<QString, double> preempted;
    for (int round = 0; clock.elapsed() < 600000; ++round) {
        measure->anonMiB =
            qMax(measure->anonMiB, double(utilities::residentMemory(pid).anonymous) / 1048576);
        if (round % 5 == 0) {
            samplePreemptions(pid, "QNetworkAccessM", &preempted);
            measure->netPreempted = 0;
            for (double count : qAsConst(preempted)) {
                measure->netPreempted += count;
            }
        }
        const QFileInfo info(path);
        if (*firstByteS < 0 && info.exists() && info.size() > 0) {
            *firstByteS = double(clock.nsecsElapsed()) / 1e9;
        }
        if (info.size() == size && !QFileInfo::exists(record)) {
            return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return false; // ended on its own
        }
        QThread::msleep(10);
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
                                  "    access_log off;\n"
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
        double firstByte = -1;
        const QString path = downloads + "/big.bin";
        measure.ok = waitForFile(path, size, downloads + "/.big.bin.dravik", clock, &firstByte,
                                 &measure, pid);
        measure.wallS = double(clock.nsecsElapsed()) / 1e9;
        measure.transferS = measure.wallS - firstByte;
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
        measure.ok = true;
        measure = reap(pid, measure);
        measure.wallS = double(clock.nsecsElapsed()) / 1e9;
        measure.transferS = measure.wallS;
        measure.ok = measure.ok && QFileInfo(downloads + "/big.bin").size() == size;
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
         {&Measure::wallS, &Measure::transferS, &Measure::cpuS, &Measure::peakMiB,
          &Measure::anonMiB, &Measure::faults, &Measure::switches, &Measure::netPreempted}) {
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

void print(const char* name, const char* load, const Measure& m, int failed)
{
    if (!m.ok) {
        std::printf("%-28s %-7s  all %d runs failed\n", name, load, failed);
        return;
    }
    std::printf("%-28s %-7s %7.2f s %8.2f s %7.2f s %8.1f MiB %8.1f MiB %9.0f %9.0f %9.0f", name,
                load, m.wallS, m.transferS, m.cpuS, m.peakMiB, m.anonMiB, m.faults, m.switches,
                m.netPreempted);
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
    std::printf("%-28s %-7s %9s %10s %9s %12s %12s %9s %9s %9s\n", "", "", "wall", "transfer",
                "CPU", "peak RSS", "peak anon", "faults", "switches", "net pre.");
    for (int column = 0; column < columns; ++column) {
        const bool curl = column == programs.size();
        QByteArray name = curl ? QByteArray("curl") : QFile::encodeName(programs[column]);
        if (name.size() > 28) {
            name = "..." + name.right(25);
        }
        const Measure q = median(quiet[size_t(column)]);
        const Measure l = median(loaded[size_t(column)]);
        print(name.constData(), "quiet", q, failures(quiet[size_t(column)]));
        print("", "loaded", l, failures(loaded[size_t(column)]));
        if (q.ok && l.ok) {
            std::printf("%-28s %-7s %7.2fx %9.2fx %7.2fx\n", "", "ratio", l.wallS / q.wallS,
                        l.transferS / q.transferS, l.cpuS / q.cpuS);
        }
    }
    std::printf("\ngoal for the program: at or ahead of curl quiet and loaded, loaded CPU within "
                "1.2x of quiet, peak anonymous memory under 64 MiB\n");

    nginx.terminate();
    nginx.waitForFinished(5000);
    bus.terminate();
    bus.waitForFinished(5000);
    QDir(root).removeRecursively();
    return 0;
}
