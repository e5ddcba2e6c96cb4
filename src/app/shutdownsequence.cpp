/*
 * Runs the shutdown steps in order: session state saved into the list, list written, torrent
 * manager destroyed.
 */
#include "app/shutdownsequence.h"

#include "downloads/downloadcollectionmodel.h"
#include "torrent/torrentmanager.h"

void saveDownloadsAndStopTorrents()
{
    if (TorrentManager::isSessionCreated()) {
        TorrentManager::instance()->saveState();
    }
    DownloadCollectionModel::instance()->saveToFile();
    TorrentManager::destroyInstance();
}
