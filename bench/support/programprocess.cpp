/*
 * Runs the real program as a benchmark's child and sets up what it needs. posix_spawnp starts it
 * with both output streams in a log file, and wait4 collects its exit status together with the
 * kernel's resource account. A stored list holding one queued link gives it work, and a private
 * D-Bus session daemon's address goes into the environment for every later child.
 */
#include "programprocess.h"

#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

} // namespace

pid_t spawnLogged(const QStringList& command, const QString& logFile)
{
    std::vector<QByteArray> args;
    for (const QString& part : command) {
        args.push_back(QFile::encodeName(part));
    }
    // These pointers point into `args`, which is filled first and never resized afterwards, so
    // they stay valid through the spawn.
    std::vector<char*> argv;
    for (QByteArray& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile);
    // The order matters: descriptor 1 is opened on the log, truncated, before 2 is made a copy of
    // it, so both streams share one file and one offset.
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // Any nonzero return is a failure, and the caller then gets -1 even if the call wrote
    // something into `pid`.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ProcessUsage reapProcess(pid_t pid)
{
    ProcessUsage usage;
    rusage account{};
    // This blocks until that child ends. On any other return, such as an error, `reaped` stays
    // false and every figure stays zero.
    if (wait4(pid, &usage.status, 0, &account) != pid) {
        return usage;
    }
    usage.reaped = true;
    usage.cpuS = seconds(account.ru_utime) + seconds(account.ru_stime);
    // On Linux ru_maxrss is in KiB, so 204800 becomes 200 MiB.
    usage.peakMiB = double(account.ru_maxrss) / 1024.0;
    usage.faults = account.ru_minflt;
    usage.switches = account.ru_nvcsw + account.ru_nivcsw;
    return usage;
}

void storeQueuedLink(const QString& url)
{
    auto* list = new TreeItem();
    auto* item = new TreeItem(url, list);
    item->setDownloadType(DownloadType::RemoteUrl);
    item->setSource(QUrl(url).host());
    item->setStoredStatus(ItemDC::eQUEUED);
    list->appendChild(item);
    StoredModelState state;
    state.setRootItem(list);
    const QString file = utilities::dataDirectory() + ModelStateFile::fileName();
    QFile::remove(file);
    ModelStateFile::save(&state, file);
}

bool startSessionBus(QProcess& bus)
{
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(5000)) {
        return false;
    }
    // --print-address writes the bus address as the daemon's first line, and the trailing newline
    // is trimmed before it is exported.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    return true;
}
