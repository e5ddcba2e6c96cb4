// Start-up with a stored list of 1,000 torrents: the model loads "modelState.xml" and re-adds
// every torrent from the torrents folder (session creation included), against a bare session
// that is created and given the same 1,000 torrent files.
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdio>

namespace {

double bareStartup(const QStringList& torrents, const QString& savePath)
{
    QElapsedTimer timer;
    timer.start();
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    lt::session session{lt::session_params(std::move(pack))};
    for (const QString& path : torrents) {
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(path.toStdString());
        params.save_path = savePath.toStdString();
        params.flags = lt::torrent_flags::paused;
        params.storage_mode = lt::storage_mode_allocate;
        session.add_torrent(std::move(params));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const QString content = root + "/content";
    QDir().mkpath(content);
    utilities::writeSetting(utilities::Setting::VideoFolder, content);

    // The stored state of a program that holds `count` torrents: a list and a torrents folder.
    std::printf("making %d torrents...\n", count);
    std::fflush(stdout);
    QStringList torrentFiles;
    auto* list = new TreeItem();
    for (int i = 0; i < count; ++i) {
        const StoredTorrent stored = storeSmallTorrent(list, content, i);
        torrentFiles << torrentsFolder() + stored.hex + ".torrent";
        list->appendChild(stored.item);
    }
    {
        StoredModelState state;
        state.setRootItem(list);
        ModelStateFile::save(&state, utilities::dataDirectory() + ModelStateFile::fileName());
    }

    const double bareBefore = bareStartup(torrentFiles, content);
    TorrentManager::setSessionSettingsOverride(&benchLoopbackSettings);
    QElapsedTimer timer;
    timer.start();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    const double ours = double(timer.nsecsElapsed()) / 1e6;
    const int added = int(TorrentManager::instance()->session().get_torrents().size());
    TorrentManager::destroyInstance();
    const double bareAfter = bareStartup(torrentFiles, content);
    const double bare = std::min(bareBefore, bareAfter);
    std::printf("torrents re-added: %d of %d\n", added, count);
    std::printf("Dravik start-up (load list, session, re-add): %8.1f ms\n", ours);
    std::printf("bare session created and given the files:     %8.1f ms (runs: %.1f, %.1f)\n", bare,
                bareBefore, bareAfter);
    std::printf("ratio (Dravik / bare): %.2f\n", ours / bare);
    QDir(root).removeRecursively();
    return 0;
}
