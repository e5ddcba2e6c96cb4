// One large torrent from seeds in child processes over loopback, downloaded in turn by the real
// program (offscreen, or on the display the caller's QT_QPA_PLATFORM names, with its list, window
// and status bar) and by a bare libtorrent session with the same settings and add parameters,
// each a child process measured the same way: the CPU time of its threads (from /proc), and the
// wall time, from the moment the seeds call it until it has every piece. The seeds run libtorrent's
// default settings, uTP included, and call the downloader themselves, so it gets uTP wherever it
// takes it, as from most peers.
//   scripts/netns-run build/bin/bench_torrent_transfer [MiB] [seeds] [rounds] [dravik...]
//       (default 1536, 4 and 4; other builds of the program, older ones say, measured beside it)
// Under a real window: scripts/netns-run xvfb-run -a env QT_QPA_PLATFORM=xcb
// build/bin/bench_torrent_transfer
#include "benchsupport.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "goal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void loopbackOnly(lt::settings_pack& pack)
{
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
}

// The lines a child reads from its input, on a thread of their own, so that it can poll meanwhile.
class InputLines
{
public:
    InputLines()
        : m_reader([this] {
              std::string line;
              while (std::getline(std::cin, line)) {
                  std::lock_guard<std::mutex> locker(m_mutex);
                  m_lines.push_back(line);
              }
              m_closed = true;
          })
    {
        m_reader.detach();
    }

    bool closed() const { return m_closed; }
    bool take(std::string* line)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_lines.empty()) {
            return false;
        }
        *line = m_lines.front();
        m_lines.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_lines;
    std::atomic<bool> m_closed{false};
    std::thread m_reader;
};

// A seed, on its own loopback address so that the downloader, which takes one connection per
// address as the program does, takes all of them. It says its port; on "connect <port>" it calls
// the downloader on 127.0.0.1 (again every two seconds until it answers) and says "done" once
// the downloader has left it, which downloaders do when they have every piece. Ends when its input
// closes.
int seedMain(const QString& torrent, const QString& parent, const QString& address)
{
    // libtorrent's defaults, uTP included, as most seeds run; only kept on loopback. Every
    // downloader of the bench is at 127.0.0.1: without a second connection per address, the
    // next round's downloader is refused while the last one's connection lingers.
    lt::settings_pack pack;
    loopbackOnly(pack);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_str(lt::settings_pack::listen_interfaces, address.toStdString() + ":0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, address.toStdString());
    pack.set_int(lt::settings_pack::alert_mask, 0);
    lt::session session{lt::session_params(std::move(pack))};
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.toStdString());
    params.save_path = parent.toStdString();
    params.flags = lt::torrent_flags::seed_mode;
    const lt::torrent_handle handle = session.add_torrent(std::move(params));
    std::printf("%d\n", int(session.listen_port()));
    std::fflush(stdout);

    InputLines input;
    int downloader = 0;
    bool called = false;
    QElapsedTimer sinceCall;
    while (!input.closed()) {
        std::string line;
        if (input.take(&line) && line.rfind("connect ", 0) == 0) {
            downloader = std::stoi(line.substr(8));
            called = false;
            sinceCall.invalidate();
        }
        if (downloader != 0) {
            const int peers = handle.status({}).num_peers;
            if (peers > 0) {
                called = true;
            } else if (called) {
                std::printf("done\n");
                std::fflush(stdout);
                downloader = 0;
            } else if (!sinceCall.isValid() || sinceCall.elapsed() > 2000) {
                handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(downloader)});
                sinceCall.start();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The settings of the program's own session under DRAVIK_LOOPBACK_SESSION, on one port (its
// socket buffers included).
void programSessionSettings(lt::settings_pack& pack, int port)
{
    pack.set_str(lt::settings_pack::peer_fingerprint,
                 lt::generate_fingerprint("KQ", DRAVIK_VERSION_MAJOR, DRAVIK_VERSION_MINOR,
                                          DRAVIK_VERSION_PATCH, DRAVIK_VERSION_TWEAK));
    pack.set_str(lt::settings_pack::user_agent, "Dravik " DRAVIK_VERSION);
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
    pack.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(port));
    pack.set_int(lt::settings_pack::max_retry_port_bind, 0);
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
}

// The bare downloader: the torrent added running with the program's add parameters; says
// "ready" and waits for its input to close, asleep.
int bareMain(const QString& torrent, const QString& target, int port)
{
    lt::settings_pack pack;
    programSessionSettings(pack, port);
    lt::session session{lt::session_params(std::move(pack))};
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.toStdString());
    params.save_path = target.toStdString();
    params.storage_mode = lt::storage_mode_allocate;
    params.flags = lt::torrent_flags::sequential_download | lt::torrent_flags::update_subscribe;
    params.file_priorities.assign(size_t(params.ti->num_files()), lt::download_priority_t(2));
    session.add_torrent(std::move(params));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

void makeContent(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                              chunk.size() / 4);
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

struct Seeds
{
    std::vector<std::unique_ptr<QProcess>> processes;

    void call(int port)
    {
        for (const std::unique_ptr<QProcess>& seed : processes) {
            seed->write(QByteArray("connect ") + QByteArray::number(port) + '\n');
            seed->waitForBytesWritten();
        }
    }
    // Until every seed says the downloader left it; false after `timeoutMs`.
    bool waitUntilLeft(int timeoutMs, ChildCpu* cpu)
    {
        QElapsedTimer timer;
        timer.start();
        size_t left = 0;
        while (left < processes.size() && timer.elapsed() < timeoutMs) {
            left = 0;
            for (const std::unique_ptr<QProcess>& seed : processes) {
                seed->waitForReadyRead(0);
                if (seed->canReadLine() || seed->property("left").toBool()) {
                    seed->setProperty("left", true);
                    ++left;
                }
            }
            // Read often: threads that end keep the time they were last seen with.
            cpu->seconds();
            QThread::msleep(5);
        }
        for (const std::unique_ptr<QProcess>& seed : processes) {
            seed->readAll();
            seed->setProperty("left", false);
        }
        return left == processes.size();
    }
};

struct Result
{
    double seconds = 0;
    double cpu = 0;
    double mainThreadCpu = 0;
};

// One download by a child: the bare session (`program` empty) or the program, into `target`.
bool download(const QString& program, const QString& torrent, const QString& target,
              const QString& data, const QByteArray& platform, Seeds& seeds, Result* result)
{
    const int port = freePort();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    environment.insert(QStringLiteral("DRAVIK_LOOPBACK_SESSION"), QStringLiteral("1"));
    // A list of its own for each start.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    child.setProcessEnvironment(environment);
    // Into a file: a pipe nobody reads during the transfer would stop the program.
    const QString log =
        QDir::tempPath() +
        QStringLiteral("/dravik-bench-transfer-%1.log").arg(QCoreApplication::applicationPid());
    QFile::remove(log);
    const bool bare = program.isEmpty();
    if (bare) {
        child.setStandardErrorFile(log);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--bare", torrent, target, QString::number(port)});
    } else {
        utilities::writeSetting(utilities::Setting::TorrentsPort, port);
        utilities::writeSetting(utilities::Setting::VideoFolder, target);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(log);
        child.start(program, {torrent});
    }
    if (!child.waitForStarted(30000)) {
        return false;
    }
    // Ready: the bare session says so; the program has started the torrent.
    const bool ready = waitUntilReady(child, bare, log, "ready",
                                      "TorrentManager::resumeTorrent resuming:", 120000);
    bool done = false;
    if (ready) {
        // Its torrent running, the window painted.
        QThread::sleep(1);
        ChildCpu cpu(child.processId());
        const double before = cpu.seconds();
        const double mainBefore = cpu.mainThreadSeconds();
        QElapsedTimer transfer;
        transfer.start();
        seeds.call(port);
        done = seeds.waitUntilLeft(600000, &cpu);
        const double seconds = double(transfer.nsecsElapsed()) / 1e9;
        *result = {seconds, cpu.seconds() - before, cpu.mainThreadSeconds() - mainBefore};
    }
    endChild(child, bare);
    if (!done) {
        QFile failed(log);
        failed.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s: %s\n%s\n", bare ? "the bare session" : qPrintable(program),
                     ready ? "did not finish" : "did not start the torrent",
                     failed.readAll().right(4000).constData());
    }
    QFile::remove(log);
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--seed") {
        return seedMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 5 && QByteArray(argv[1]) == "--bare") {
        return bareMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QByteArray(argv[4]).toInt());
    }
    // What the program is to be shown on; the private folders set offscreen for this process.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        platform = "offscreen";
    }
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1536;
    const int seedCount = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 4;
    const int rounds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 4;
    QStringList programs{QCoreApplication::applicationDirPath() + QStringLiteral("/dravik")};
    for (int i = 4; i < argc; ++i) {
        programs << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    }

    const QString seedFolder = root + "/seed";
    QDir().mkpath(seedFolder);
    std::printf("making %lld MiB of content and its torrent...\n",
                static_cast<long long>(mebibytes));
    std::fflush(stdout);
    makeContent(seedFolder + "/payload.bin", mebibytes << 20);
    lt::file_storage storage;
    lt::add_files(storage, (seedFolder + "/payload.bin").toStdString());
    lt::create_torrent creator(storage, 1 << 20, lt::create_torrent::v1_only);
    lt::set_piece_hashes(creator, seedFolder.toStdString());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    const QString torrent = root + "/payload.torrent";
    QFile out(torrent);
    out.open(QIODevice::WriteOnly);
    out.write(bytes.data(), qint64(bytes.size()));
    out.close();

    Seeds seeds;
    for (int i = 0; i < seedCount; ++i) {
        seeds.processes.push_back(std::make_unique<QProcess>());
        QProcess& seed = *seeds.processes.back();
        seed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        seed.start(QCoreApplication::applicationFilePath(),
                   {"--seed", torrent, seedFolder, QStringLiteral("127.0.0.%1").arg(i + 2)});
        seed.waitForReadyRead(30000);
        seed.readLine();
    }

    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);
    utilities::writeSetting(utilities::Setting::TorrentsPortIsAuto, false);

    const double size = double(mebibytes);
    // Per downloader (the bare session, then each program): the figures of each round.
    std::vector<std::vector<Result>> results(size_t(programs.size()) + 1);
    for (int round = 0; round < rounds; ++round) {
        // Each round in a turned order, so that none always writes behind another's clean-up.
        for (int turn = 0; turn <= programs.size(); ++turn) {
            const int which = (turn + round) % (programs.size() + 1);
            const QString program = which == 0 ? QString() : programs[which - 1];
            const QString target = root + QStringLiteral("/round%1-%2").arg(round).arg(which);
            const QString data = root + QStringLiteral("/data%1-%2").arg(round).arg(which);
            QDir().mkpath(target);
            QDir().mkpath(data);
            Result result;
            if (!download(program, torrent, target, data, platform, seeds, &result)) {
                return 1;
            }
            QDir(target).removeRecursively();
            QDir(data).removeRecursively();
            std::printf("round %d: %-8s %.2f s (%.0f MiB/s), cpu %.2f s (main thread %.3f s)\n",
                        round + 1,
                        which == 0 ? "bare" : qPrintable(QStringLiteral("program%1").arg(which)),
                        result.seconds, size / result.seconds, result.cpu, result.mainThreadCpu);
            std::fflush(stdout);
            results[size_t(which)].push_back(result);
        }
    }

    const auto medianOf = [&results](size_t which, double Result::*field) {
        std::vector<double> values;
        for (const Result& result : results[which]) {
            values.push_back(result.*field);
        }
        return median(values);
    };
    std::printf("\nmedians of %d rounds, interleaved; %s; cpu from /proc, all threads\n", rounds,
                platform.constData());
    const double bareCpu = medianOf(0, &Result::cpu);
    const double bareSeconds = medianOf(0, &Result::seconds);
    std::printf("bare     %.2f s, cpu %.2f s\n", bareSeconds, bareCpu);
    for (int i = 0; i < programs.size(); ++i) {
        const double cpu = medianOf(size_t(i) + 1, &Result::cpu);
        const double seconds = medianOf(size_t(i) + 1, &Result::seconds);
        std::printf("program%d %s\n", i + 1, qPrintable(programs[i]));
        printWithGoal(QString::asprintf("  %.2f s, cpu %.2f s (GUI thread %.3f s), cpu ratio "
                                        "(program / bare) %.3f, throughput ratio %.2f",
                                        seconds, cpu,
                                        medianOf(size_t(i) + 1, &Result::mainThreadCpu),
                                        cpu / bareCpu, bareSeconds / seconds),
                      cpu / bareCpu, Goal::atMost(1.1, QStringLiteral("x")));
    }
    for (const std::unique_ptr<QProcess>& seed : seeds.processes) {
        seed->closeWriteChannel();
        seed->waitForFinished(10000);
    }
    QDir(root).removeRecursively();
    return 0;
}
