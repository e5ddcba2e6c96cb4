#pragma once

class DownloadCollectionModel;

// Runs the torrent details window of one download. While it is open the torrent engine's reports
// of the download refresh its file progress and its peers; the file priorities chosen with OK
// are stored in the list.
//
// The window runs its own event loop, in which the download may be removed: only its id is held
// across it.
class TorrentDetailsLauncher
{
public:
    static void run(DownloadCollectionModel& list, int id);
};
