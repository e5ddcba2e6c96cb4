#pragma once

#include <QByteArray>
#include <QString>

#include <libtorrent/torrent_info.hpp>

#include <memory>

// Torrent files come from the user, from the command line, from drops and from web servers, so
// they are read warily: only a regular file is opened (a FIFO or a device named "x.torrent"
// would block the reading thread, the GUI thread, for ever), never more than
// kMaxTorrentFileBytes, and a file that does not load says why in words a user can act on.

// A little above the 30 MiB of metadata libtorrent accepts from peers for a magnet link, so every
// torrent the session could get that way also loads from its file.
constexpr qint64 kMaxTorrentFileBytes = 32 * 1024 * 1024;

struct TorrentFileRead
{
    std::shared_ptr<lt::torrent_info> info; // null when the file was refused
    QString refusal;                        // why, translated; empty when it loaded
    // The file as it was read and decoded: what a copy of it must hold, whatever the file holds
    // by then.
    QByteArray bytes;
};

// Reads and decodes the torrent file at `path`. File names that carry bidirectional controls
// (which libtorrent keeps, some of them) are renamed without them, so no file on disk reads in a
// misleading order; the info-hash is not touched.
TorrentFileRead readTorrentFile(const QString& path);
