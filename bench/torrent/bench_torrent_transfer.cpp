// One large torrent from seeds in child processes to this process over loopback TCP, once
// through the program (model, torrent manager, listener) and once through a bare libtorrent
// session with the same add parameters, alternately. Wall time and this process's CPU time.
//   scripts/netns-run build/bin/bench_torrent_transfer [MiB] [seeds]   (default 1536 and 4)
#include "benchsupport.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/torrentmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {

struct Result
{
    double seconds;
    double cpu;
};

int seedMain(const QString& torrent, const QString& parent)
{
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    lt::session session{lt::session_params(std::move(pack))};
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.toStdString());
    params.save_path = parent.toStdString();
    params.flags = lt::torrent_flags::seed_mode;
    session.add_torrent(std::move(params));
    std::printf("%d\n", int(session.listen_port()));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line); // until the parent closes our input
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

void connectSeeds(const lt::torrent_handle& handle, const std::vector<int>& seedPorts)
{
    for (const int port : seedPorts) {
        handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(port)});
    }
}

Result bareDownload(const QString& torrent, const QString& target,
                    const std::vector<int>& seedPorts)
{
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    lt::session session{lt::session_params(std::move(pack))};
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.toStdString());
    params.save_path = target.toStdString();
    params.storage_mode = lt::storage_mode_allocate;
    params.flags = lt::torrent_flags::sequential_download;
    lt::torrent_handle handle = session.add_torrent(std::move(params));
    connectSeeds(handle, seedPorts);
    while (!handle.status({}).is_seeding) {
        QThread::msleep(20);
    }
    return {double(timer.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu};
}

Result programDownload(const QString& torrent, const std::vector<int>& seedPorts)
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    model->addItemsToModel({torrent}, DownloadType::Unknown);
    auto* root = static_cast<TreeItem*>(model->rootItem());
    TreeItem* item = root->child(root->childCount() - 1);
    item->setStatus(ItemDC::eSTARTING);
    TorrentManager::instance()->resumeTorrent(item->id());
    connectSeeds(TorrentManager::instance()->handleFor(item->id()), seedPorts);
    // The event loop as the program runs it: asleep until something arrives.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (item->status() == ItemDC::eSEEDING) {
            loop.quit();
        }
    });
    poll.start(20);
    loop.exec();
    const Result result{double(timer.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu};
    const lt::sha1_hash hash = TorrentManager::instance()->handleFor(item->id()).info_hashes().v1;
    model->removeItemById(item->id(), 1);
    while (TorrentManager::instance()->session().find_torrent(hash).is_valid()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--seed") {
        return seedMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1536;
    const int seedCount = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 4;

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

    std::vector<std::unique_ptr<QProcess>> seeds;
    std::vector<int> ports;
    for (int i = 0; i < seedCount; ++i) {
        seeds.push_back(std::make_unique<QProcess>());
        QProcess& seed = *seeds.back();
        seed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        seed.start(QCoreApplication::applicationFilePath(), {"--seed", torrent, seedFolder});
        seed.waitForReadyRead(30000);
        ports.push_back(seed.readLine().trimmed().toInt());
    }

    const QString downloads = root + "/downloads";
    QDir().mkpath(downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads);
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    // libtorrent deletes each round's files, after the round's figures are taken.
    utilities::writeSetting(utilities::Setting::DeleteToRecycleBin, false);
    TorrentManager::setSessionSettingsOverride(&benchLoopbackSettings);
    TorrentManager::instance();

    const double size = double(mebibytes);
    std::vector<double> bareCpu, oursCpu, bareSeconds, oursSeconds;
    for (int round = 0; round < 4; ++round) {
        const QString bareTarget = root + "/bare";
        QDir(bareTarget).removeRecursively();
        QDir().mkpath(bareTarget);
        // Alternating which goes first, so neither always writes behind the other's clean-up.
        Result bare{}, ours{};
        const QString roundFolder = downloads + QStringLiteral("/round%1").arg(round);
        QDir().mkpath(roundFolder);
        utilities::writeSetting(utilities::Setting::VideoFolder, roundFolder);
        if (round % 2 == 0) {
            bare = bareDownload(torrent, bareTarget, ports);
            QDir(bareTarget).removeRecursively();
            ours = programDownload(torrent, ports);
        } else {
            ours = programDownload(torrent, ports);
            bare = bareDownload(torrent, bareTarget, ports);
            QDir(bareTarget).removeRecursively();
        }
        QDir(roundFolder).removeRecursively();
        std::printf("round %d: bare %.2f s (%.0f MiB/s, cpu %.2f s)  Dravik %.2f s (%.0f MiB/s, "
                    "cpu %.2f s)\n",
                    round + 1, bare.seconds, size / bare.seconds, bare.cpu, ours.seconds,
                    size / ours.seconds, ours.cpu);
        std::fflush(stdout);
        bareCpu.push_back(bare.cpu);
        oursCpu.push_back(ours.cpu);
        bareSeconds.push_back(bare.seconds);
        oursSeconds.push_back(ours.seconds);
    }
    std::printf("medians of 4: bare %.2f s, cpu %.2f s  Dravik %.2f s, cpu %.2f s\n"
                "throughput ratio (Dravik / bare): %.2f   cpu ratio (Dravik / bare): %.3f\n",
                median(bareSeconds), median(bareCpu), median(oursSeconds), median(oursCpu),
                median(bareSeconds) / median(oursSeconds), median(oursCpu) / median(bareCpu));
    TorrentManager::destroyInstance();
    for (const std::unique_ptr<QProcess>& seed : seeds) {
        seed->closeWriteChannel();
        seed->waitForFinished(10000);
    }
    QDir(root).removeRecursively();
    return 0;
}
