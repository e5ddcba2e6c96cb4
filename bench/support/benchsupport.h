#pragma once

#include <QMap>
#include <QString>

class QProcess;

#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <functional>
#include <memory>
#include <vector>

class TreeItem;

// Loopback only, TCP only (uTP is a tenth as fast between two loopback peers), no DHT, LSD,
// UPnP or NAT-PMP.
void benchLoopbackSettings(lt::settings_pack& pack);

// HOME and the XDG folders for the program's settings and data below `folder`, and the offscreen
// platform; call before QApplication.
void usePrivateFolders(const QString& folder);

// usePrivateFolders() in a new folder below the temporary one, which the caller removes.
QString setUpPrivateFolders();

// Qt's messages reach stderr, all but the debug ones.
void showMessagesButDebug();

double median(std::vector<double> values);

// CPU seconds used by this process so far, all threads.
double processCpuSeconds();

// CPU milliseconds used by the calling thread so far: for work that runs on one thread, a figure
// that other work on a busy machine changes far less than the wall time.
double threadCpuMs();

// Passes compared with each other, timed in turns: each round runs every pass once, so that a
// change in the machine's load meets them alike. Returns each pass's median over the rounds of
// the calling thread's CPU ms; `after` runs untimed after its pass (freeing what it built, say).
struct TimedPass
{
    std::function<void()> run;
    std::function<void()> after = {};
};
std::vector<double> interleavedCpuMedians(const std::vector<TimedPass>& passes, int rounds);

// CPU seconds used so far by the threads of another process, `pid`, from their schedstat; a
// thread that ends keeps the time it was last seen with, so read it often enough (every 50 ms,
// say) where threads come and go.
class ChildCpu
{
public:
    explicit ChildCpu(qint64 pid);
    double seconds();
    // Of those, its main thread's (the GUI thread of a Qt program), as last read.
    double mainThreadSeconds() const;

private:
    QString m_main;
    QString m_tasks;
    QMap<QString, double> m_threads;
};

// Waits up to `timeoutMs` for a child to be ready: a bare session says a line starting with
// `bareSays` on its output; the program writes `programLogs` into its log file `log`.
bool waitUntilReady(QProcess& child, bool bare, const QString& log, const QByteArray& bareSays,
                    const QByteArray& programLogs, int timeoutMs);
// Ends a child as each kind ends cleanly (a bare session when its input closes, the program on
// SIGTERM), killed after two minutes.
void endChild(QProcess& child, bool bare);

// A small single-file torrent (file-<i>.bin) whose content lies complete in `content`, its
// metadata file in the torrents folder, and its paused item in the stored list under `list`
// (not yet appended).
struct StoredTorrent
{
    std::shared_ptr<const lt::torrent_info> info;
    QString hex;
    TreeItem* item = nullptr;
};
StoredTorrent storeSmallTorrent(TreeItem* list, const QString& content, int i);
