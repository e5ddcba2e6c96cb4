// Later starts launched all at once while the program runs, each with a link of its own: how many
// links the running program took (counted in its saved list after it quits), how many starts
// exited 0 with their link lost or failed although it was taken, and how long the burst took.
// A start exits 0 once its link is on disk, so "stored at its exit" counts the starts whose link
// the list held the moment they exited. With "window", the running program shows its window on
// a desktop of the benchmark's own (Xvfb, openbox) and its stalls during the burst are measured
// there with _NET_WM_PING (WindowPinger); the later starts run there too.
#include "benchsupport.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "goal.h"
#include "virtualdesktop.h"
#include "windowpinger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

QString linkOf(int i)
{
    return QStringLiteral("http://127.0.0.1:9/handover/%1/file.iso").arg(i);
}

struct Round
{
    int taken = 0;      // distinct links in the saved list
    int duplicated = 0; // links stored more than once
    int exitedZero = 0;
    int lostWithZero = 0;    // exit 0, link not in the list
    int takenNonZero = 0;    // exit not 0, link in the list all the same
    int reported = 0;        // exit not 0 with a message on stderr
    int warnedTaken = 0;     // said on stderr the link was not handed over, yet it was
    int notOnDiskAtExit = 0; // exit 0, link not in the list on disk at that moment
    double lastExitMs = 0;   // from the first launch to the last exit
    double medianStartMs = 0;
    double instanceCpuMs = -1;  // CPU time the running program spent on the burst
    double longestStallMs = -1; // of the running program's window, when pinged
    QString stalls;
};

// How often each start's link is in the saved list.
std::vector<int> storedTimes(const QByteArray& saved, int starts)
{
    std::vector<int> stored(size_t(starts), 0);
    static const QRegularExpression item(
        QStringLiteral("initialURL=\"http://127\\.0\\.0\\.1:9/handover/(\\d+)/file\\.iso\""));
    for (auto match = item.globalMatch(QString::fromUtf8(saved)); match.hasNext();) {
        const int i = match.next().captured(1).toInt();
        if (i >= 0 && i < starts) {
            ++stored[size_t(i)];
        }
    }
    return stored;
}

int countStored(const QByteArray& saved, int starts)
{
    const std::vector<int> stored = storedTimes(saved, starts);
    return int(std::count_if(stored.begin(), stored.end(), [](int n) { return n > 0; }));
}

bool waitForText(QProcess& process, const QByteArray& text, QByteArray* output)
{
    while (!output->contains(text)) {
        if (!process.waitForReadyRead(60000)) {
            return false;
        }
        *output += process.readAllStandardError();
    }
    return true;
}

// Cold: no program runs before the burst, so one of the starts becomes the running program and
// the others hand over to it.
// User and system CPU time of a process so far, from /proc.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 /
           double(::sysconf(_SC_CLK_TCK));
}

// The list on disk, whole: while a save writes it, its backup.
QByteArray storedList(const QString& stateFile)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const QString& path : {stateFile, stateFile + QLatin1Char('-')}) {
            QFile file(path);
            const QByteArray state = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            if (state.trimmed().endsWith("</model>")) {
                return state;
            }
        }
    }
    return QByteArray();
}

bool runRound(const QString& program, const QString& stateFile, int starts, bool cold,
              WindowPinger* pinger, Round* round)
{
    QFile::remove(stateFile);
    QProcess running;
    QProcess* instance = &running;
    if (!cold) {
        running.setProcessChannelMode(QProcess::SeparateChannels);
        running.setReadChannel(QProcess::StandardError);
        running.start(program, QStringList());
        QByteArray output;
        if (!waitForText(running, "MainWindow: first paint", &output)) {
            std::fprintf(stderr, "the program did not start:\n%s\n",
                         output.right(2000).constData());
            return false;
        }
        if (pinger && !pinger->findWindow(running.processId(), 20000)) {
            std::fprintf(stderr, "no window of the program to ping\n");
            return false;
        }
    }
    if (pinger && !cold) {
        pinger->start();
    }
    const double cpuBefore = cold ? -1 : cpuMs(running.processId());
    std::vector<int> storedAtExit(size_t(starts), -1);

    std::vector<std::unique_ptr<QProcess>> later;
    std::vector<double> finishedAt(size_t(starts), -1);
    QElapsedTimer timer;
    timer.start();
    int left = 0;
    for (int i = 0; i < starts; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         [&finishedAt, &timer, &left, &storedAtExit, &stateFile, starts, i] {
                             finishedAt[size_t(i)] = double(timer.nsecsElapsed()) / 1e6;
                             storedAtExit[size_t(i)] =
                                 storedTimes(storedList(stateFile), starts)[size_t(i)];
                             --left;
                         });
        process->start(program, {linkOf(i)});
        ++left;
        later.push_back(std::move(process));
    }
    QElapsedTimer limit;
    limit.start();
    const int instances = cold ? 1 : 0;
    while (left > instances && !limit.hasExpired(120000)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    const double instanceCpuMs = cold ? -1 : cpuMs(running.processId()) - cpuBefore;
    if (pinger && !cold) {
        const StallRecord& stalls = pinger->stop();
        round->longestStallMs = stalls.longestMs();
        round->stalls = stalls.summary();
    }
    if (left > instances) {
        std::fprintf(stderr, "%d later starts did not exit in time\n", left - instances);
        return false;
    }
    int first = -1;
    for (int i = 0; cold && i < starts; ++i) {
        if (later[size_t(i)]->state() != QProcess::NotRunning) {
            first = i;
            instance = later[size_t(i)].get();
        }
    }

    // The list is saved soon after links are added: wait until it has them all, or has not
    // changed for a while, before quitting.
    QByteArray saved;
    QElapsedTimer unchanged;
    unchanged.start();
    while (countStored(saved, starts) < starts && !unchanged.hasExpired(3000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QFile state(stateFile);
        const QByteArray now = state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray();
        if (now != saved) {
            saved = now;
            unchanged.restart();
        }
    }
    instance->terminate();
    if (!instance->waitForFinished(60000)) {
        instance->kill();
        instance->waitForFinished();
        std::fprintf(stderr, "the program did not quit\n");
        return false;
    }
    QFile state(stateFile);
    const std::vector<int> stored =
        storedTimes(state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray(), starts);

    const double longestStallMs = round->longestStallMs;
    const QString stallSummary = round->stalls;
    *round = Round();
    round->longestStallMs = longestStallMs;
    round->stalls = stallSummary;
    round->instanceCpuMs = instanceCpuMs;
    for (int i = 0; i < starts; ++i) {
        QProcess& process = *later[size_t(i)];
        const bool zero = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        const bool inList = stored[size_t(i)] > 0;
        round->taken += inList ? 1 : 0;
        round->duplicated += stored[size_t(i)] > 1 ? 1 : 0;
        round->exitedZero += zero ? 1 : 0;
        round->lostWithZero += zero && !inList ? 1 : 0;
        round->takenNonZero += !zero && inList ? 1 : 0;
        round->notOnDiskAtExit += zero && i != first && storedAtExit[size_t(i)] <= 0 ? 1 : 0;
        const QByteArray errors = process.readAllStandardError();
        const bool warned = errors.contains("not handed over") || errors.contains("dropped");
        round->reported += !zero && warned ? 1 : 0;
        round->warnedTaken += warned && inList ? 1 : 0;
        if (i != first) {
            round->lastExitMs = std::max(round->lastExitMs, finishedAt[size_t(i)]);
        }
    }
    if (first >= 0) {
        finishedAt.erase(finishedAt.begin() + first);
    }
    round->medianStartMs = median(finishedAt);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The later starts run on the platform this benchmark was given (a real X server, say), else
    // offscreen.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QString root = setUpPrivateFolders();
    if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    }
    qputenv("DRAVIK_LOOPBACK_SESSION", "1");
    utilities::setupApplicationInfo();
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const QString program = argc > 3 && QByteArray(argv[3]) != "-"
                                ? QString::fromLocal8Bit(argv[3])
                                : QCoreApplication::applicationDirPath() + "/dravik";
    const bool cold = argc > 4 && QByteArray(argv[4]) == "cold";
    const bool window = (argc > 4 && QByteArray(argv[4]) == "window") ||
                        (argc > 5 && QByteArray(argv[5]) == "window");
    VirtualDesktop desktop;
    std::unique_ptr<WindowPinger> pinger;
    if (window) {
        if (!desktop.start()) {
            return 1;
        }
        pinger = std::make_unique<WindowPinger>(desktop.display());
        if (!pinger->isOpen()) {
            std::fprintf(stderr, "cannot reach the desktop's X server\n");
            return 1;
        }
    }
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);
    const QString stateFile = root + "/home/.local/share/Dravik/Dravik/modelState.xml";

    std::printf("%d %s at once, %d rounds, %s\n", starts,
                cold ? "starts (none running before)" : "later starts", rounds,
                qPrintable(program));
    std::printf("round  taken  duplicated  exit-0  lost-with-0  not-on-disk-at-exit-0  "
                "taken-non-0  reported  warned-taken  last-exit-ms  median-exit-ms\n");
    std::vector<double> last;
    std::vector<double> taken;
    std::vector<double> stalls;
    int lost = 0;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        if (!runRound(program, stateFile, starts, cold, pinger.get(), &round)) {
            return 1;
        }
        std::printf("%5d  %5d  %10d  %6d  %11d  %21d  %11d  %8d  %12d  %12.0f  %14.0f\n", r + 1,
                    round.taken, round.duplicated, round.exitedZero, round.lostWithZero,
                    round.notOnDiskAtExit, round.takenNonZero, round.reported, round.warnedTaken,
                    round.lastExitMs, round.medianStartMs);
        if (round.instanceCpuMs >= 0) {
            std::printf("       the running program's CPU time over the burst: %.0f ms\n",
                        round.instanceCpuMs);
        }
        if (round.longestStallMs >= 0) {
            std::printf("       window stalls: %s\n", qPrintable(round.stalls));
            stalls.push_back(round.longestStallMs);
        }
        std::fflush(stdout);
        last.push_back(round.lastExitMs);
        taken.push_back(round.taken);
        lost += round.lostWithZero + round.notOnDiskAtExit;
    }
    std::printf("median: %.0f of %d links taken, last start exited after %.0f ms\n", median(taken),
                starts, median(last));
    printWithGoal(QStringLiteral("starts that exited 0 without their link on disk: %1").arg(lost),
                  lost, Goal::atMost(0));
    if (!stalls.empty()) {
        printWithGoal(QStringLiteral("longest window stall during a burst, median of the rounds: "
                                     "%1 ms (_NET_WM_PING on the real window)")
                          .arg(median(stalls), 0, 'f', 1),
                      median(stalls), Goal::below(200, QStringLiteral("ms")));
    }
    QDir(root).removeRecursively();
    return 0;
}
