// One large plain download through the whole program, on a quiet machine and beside a CPU hog:
// the real program (started offscreen, with a private session bus for its launcher entry)
// downloads a link to nginx on loopback that waits queued in its stored list. Its CPU time,
// wall time and peak memory are taken quiet and loaded, beside curl fetching the same file.
//   scripts/netns-run build/bin/bench_http_load [--mib N] [--runs N] [--hog THREADS]
//                                               [PROGRAM...]
// With several programs (say an older build and this one) they are measured in turns, in the
// same run. The hog is this process's own busy threads (one per core by default).
#include "benchsupport.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"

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
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Measure
{
    bool ok = false;
    double wallS = 0;     // start to the complete file
    double transferS = 0; // first byte on disk to the complete file
    double cpuS = 0;      // user and system time of the whole process
    double peakMiB = 0;   // peak resident memory
    long faults = 0;      // minor page faults
    long switches = 0;    // context switches, voluntary and not
};

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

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

pid_t spawn(const QStringList& command, const QString& logFile)
{
    std::vector<QByteArray> args;
    for (const QString& part : command) {
        args.push_back(QFile::encodeName(part));
    }
    std::vector<char*> argv;
    for (QByteArray& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Measure reap(pid_t pid, Measure measure)
{
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        measure.ok = false;
        return measure;
    }
    measure.cpuS = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    measure.peakMiB = double(usage.ru_maxrss) / 1024.0;
    measure.faults = usage.ru_minflt;
    measure.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    return measure;
}

// Waits until `path` holds `size` bytes and nothing marks it partial any more.
bool waitForFile(const QString& path, qint64 size, const QString& record, QElapsedTimer& clock,
                 double* firstByteS, pid_t pid)
{
    *firstByteS = -1;
    while (clock.elapsed() < 600000) {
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

    // The stored list: the one link, queued.
    void writeList()
    {
        auto* list = new TreeItem();
        auto* item = new TreeItem(url, list);
        item->setDownloadType(DownloadType::RemoteUrl);
        item->setSource(QStringLiteral("127.0.0.1"));
        item->setStoredStatus(ItemDC::eQUEUED);
        list->appendChild(item);
        StoredModelState state;
        state.setRootItem(list);
        const QString file = utilities::dataDirectory() + ModelStateFile::fileName();
        QFile::remove(file);
        ModelStateFile::save(&state, file);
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
        writeList();
        Measure measure;
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = spawn({program}, root + "/program.log");
        if (pid < 0) {
            return measure;
        }
        double firstByte = -1;
        const QString path = downloads + "/big.bin";
        measure.ok =
            waitForFile(path, size, downloads + "/.big.bin.dravik", clock, &firstByte, pid);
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
            spawn({"curl", "-s", "-o", downloads + "/big.bin", url}, root + "/curl.log");
        if (pid < 0) {
            return measure;
        }
        measure = reap(pid, measure);
        measure.wallS = double(clock.nsecsElapsed()) / 1e9;
        measure.transferS = measure.wallS;
        measure.ok = QFileInfo(downloads + "/big.bin").size() == size;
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

// The middle run of several, by wall time (a single slow start does not decide).
Measure median(std::vector<Measure> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Measure& a, const Measure& b) { return a.wallS < b.wallS; });
    return runs[runs.size() / 2];
}

void print(const char* name, const char* load, const Measure& m)
{
    if (!m.ok) {
        std::printf("%-28s %-7s  failed\n", name, load);
        return;
    }
    std::printf("%-28s %-7s %7.2f s %8.2f s %7.2f s %8.1f MiB %9ld %9ld\n", name, load, m.wallS,
                m.transferS, m.cpuS, m.peakMiB, m.faults, m.switches);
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

    // The program's launcher entry talks to a session bus when there is one.
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (bus.waitForStarted() && bus.waitForReadyRead(5000)) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    } else {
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
    std::printf("\n\n%d MiB from nginx on loopback, median of %d runs; loaded: %d busy threads\n",
                mib, runs, hogThreads);
    std::printf("%-28s %-7s %9s %10s %9s %12s %9s %9s\n", "", "", "wall", "transfer", "CPU",
                "peak RSS", "faults", "switches");
    for (int column = 0; column < columns; ++column) {
        const bool curl = column == programs.size();
        QByteArray name = curl ? QByteArray("curl") : QFile::encodeName(programs[column]);
        if (name.size() > 28) {
            name = "..." + name.right(25);
        }
        const Measure q = median(quiet[size_t(column)]);
        const Measure l = median(loaded[size_t(column)]);
        print(name.constData(), "quiet", q);
        print("", "loaded", l);
        if (q.ok && l.ok) {
            std::printf("%-28s %-7s %7.2fx %9.2fx %7.2fx\n", "", "ratio", l.wallS / q.wallS,
                        l.transferS / q.transferS, l.cpuS / q.cpuS);
        }
    }
    std::printf("\ngoal for the program: loaded CPU within 1.2x of quiet, peak RSS under 64 MiB\n");

    nginx.terminate();
    nginx.waitForFinished(5000);
    bus.terminate();
    bus.waitForFinished(5000);
    QDir(root).removeRecursively();
    return 0;
}
