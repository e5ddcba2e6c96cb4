/*
 * Shared benchmark helpers: they isolate a run in private HOME and XDG folders with loopback-only
 * libtorrent settings, filter Qt messages, and measure. Measurement covers medians, CPU time of
 * this process or the calling thread, and another process's threads read from /proc. The rest
 * waits for children to become ready and ends them, and writes small complete torrents to disk
 * together with their stored list items. interleavedCpuMedians builds on threadCpuMs and median;
 * ChildCpu keeps per-thread figures between calls.
 */
#include "benchsupport.h"

#include "downloads/treeitem.h"
#include "torrent/torrentfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <sys/resource.h>
#include <vector>

void benchLoopbackSettings(lt::settings_pack& pack)
{
    // Port 0 lets the system choose a free port, so several sessions on one machine do not
    // collide.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
}

void usePrivateFolders(const QString& folder)
{
    QDir().mkpath(folder + "/home/.config");
    QDir().mkpath(folder + "/home/.local/share");
    QDir().mkpath(folder + "/runtime");
    // Owner-only access, because Qt warns about a runtime folder with wider permissions.
    QFile::setPermissions(folder + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // qputenv changes this process's environment, which children started later with
    // systemEnvironment() inherit.
    qputenv("HOME", QFile::encodeName(folder + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + "/home/.local/share"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder + "/runtime"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString setUpPrivateFolders()
{
    // The process id in the name keeps concurrent benchmark runs in separate folders.
    const QString root = QDir::tempPath() + QStringLiteral("/dravik-bench-") +
                         QString::number(QCoreApplication::applicationPid());
    usePrivateFolders(root);
    return root;
}

void showMessagesButDebug()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // This is the upper median, and it needs at least one value: {1, 2, 3, 4} gives 3.
    return values[values.size() / 2];
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Microseconds are summed before dividing, so 600000 plus 700000 adds 1.3 s correctly.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::vector<double> interleavedCpuMedians(const std::vector<TimedPass>& passes, int rounds)
{
    std::vector<std::vector<double>> times(passes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < passes.size(); ++i) {
            // Only run() is timed, and only on this thread, so work it hands to other threads is
            // not counted.
            const double start = threadCpuMs();
            passes[i].run();
            times[i].push_back(threadCpuMs() - start);
            if (passes[i].after) {
                passes[i].after();
            }
        }
    }
    std::vector<double> medians;
    for (const std::vector<double>& pass : times) {
        medians.push_back(median(pass));
    }
    return medians;
}

// On Linux the main thread's task id equals the process id, so the pid string names it among
// /proc/<pid>/task.
ChildCpu::ChildCpu(qint64 pid)
    : m_main(QString::number(pid)), m_tasks(QStringLiteral("/proc/%1/task").arg(pid))
{}

double ChildCpu::mainThreadSeconds() const
{
    // Gives 0 until seconds() has read that thread at least once.
    return m_threads.value(m_main);
}

double ChildCpu::seconds()
{
    for (const QString& task : QDir(m_tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(m_tasks + "/" + task + "/schedstat");
        if (schedstat.open(QIODevice::ReadOnly)) {
            // The first schedstat field is time on the CPU in nanoseconds; a thread whose file
            // cannot be opened keeps its earlier figure.
            m_threads[task] = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        }
    }
    double total = 0;
    for (const double thread : qAsConst(m_threads)) {
        total += thread;
    }
    return total;
}

bool waitUntilReady(QProcess& child, bool bare, const QString& log, const QByteArray& bareSays,
                    const QByteArray& programLogs, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QFile output(log);
    while (timer.elapsed() < timeoutMs && child.state() == QProcess::Running) {
        if (bare) {
            // Only one line is read and checked for each batch of new output.
            if (child.waitForReadyRead(100) && child.readLine().startsWith(bareSays)) {
                return true;
            }
            continue;
        }
        QThread::msleep(100);
        // The log may not exist yet; opening is retried on each pass until it succeeds, then the
        // file stays open.
        if (output.isOpen() || output.open(QIODevice::ReadOnly)) {
            // The log is read from its start each time, so the text counts wherever it appears.
            output.seek(0);
            if (output.readAll().contains(programLogs)) {
                return true;
            }
        }
    }
    return false;
}

void endChild(QProcess& child, bool bare)
{
    if (bare) {
        // A bare session ends when its input closes.
        child.closeWriteChannel();
    } else {
        child.terminate();
    }
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
}

StoredTorrent storeSmallTorrent(TreeItem* list, const QString& content, int i)
{
    const QString name = QStringLiteral("file-%1.bin").arg(i);
    QFile data(content + "/" + name);
    data.open(QIODevice::WriteOnly);
    // 1000 bytes of char(i) followed by the digits of i, so i = 3 and i = 259 share a fill byte
    // but still differ.
    data.write(QByteArray(1000, char(i)) + QByteArray::number(i));
    data.close();
    lt::file_storage storage;
    lt::add_files(storage, (content + "/" + name).toStdString());
    // 16 KiB pieces, so a file of about 1004 bytes is a single piece.
    lt::create_torrent creator(storage, 16384);
    // Hashes the file just written, found relative to `content`.
    lt::set_piece_hashes(creator, content.toStdString());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    auto info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    const lt::sha1_hash hash = torrentInfoHash(info->info_hashes());
    // The metadata file is named by the hex info hash, while the item stores the same 20 hash
    // bytes in base64.
    QFile file(torrentsFolder() + infoHashToHex(hash) + ".torrent");
    file.open(QIODevice::WriteOnly);
    file.write(bytes.data(), qint64(bytes.size()));

    auto* item = new TreeItem(content + "/" + name + ".torrent", list);
    item->setDownloadType(DownloadType::TorrentFile);
    item->setSource(QStringLiteral("Torrent"));
    item->setHash(QString::fromLatin1(QByteArray(hash.data(), 20).toBase64()));
    item->setTorrentSavePath(content);
    item->setDownloadedFileName(name);
    item->setTorrentFilesPriorities({QStringLiteral("2")});
    item->setStoredStatus(ItemDC::ePAUSED);
    return {info, infoHashToHex(hash), item};
}
