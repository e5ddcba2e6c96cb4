#pragma once

// The last steps before the event loop ends: the torrent session's state goes into the download
// list (only when a session exists: none is created to be saved), the list is written, then the
// torrent manager and with it libtorrent are stopped.
void saveDownloadsAndStopTorrents();
