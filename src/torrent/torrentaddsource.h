#pragma once

#include "torrent/resumechanges.h"

#include <QByteArray>
#include <QString>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/download_priority.hpp>

#include <vector>

// What a torrent is added from: a magnet link or a torrent file, with the resume data kept for it
// in the torrents folder. Building it reads files and settings given to it only, so any thread may
// build one; the session, the listener and the list are left to the caller.
struct TorrentAddSource
{
    // The add parameters: save path, flags (paused), storage mode and priorities set; no user
    // data yet.
    lt::add_torrent_params params;
    bool magnet = false;
    // The info-hash as the link or the metadata names it (40 hexadecimal digits), empty when the
    // link has none.
    QString hashText;
    std::vector<lt::announce_entry> linkTrackers;
    // The torrent file as it was read and decoded (none for a magnet link).
    QByteArray torrentBytes;
    // Whether the parameters come from the torrent's resume file, and what that file holds.
    bool loadedFromResumeData = false;
    ResumeValues onDisk;
    // Why the link cannot be added (translated); empty when it can.
    QString refusal;
};

// `savePath` as given (not empty), `torrentsFolder` ending in a separator; `priorities`, when
// given, replace the file priorities.
TorrentAddSource readTorrentAddSource(const QString& link, const QString& savePath,
                                      const std::vector<lt::download_priority_t>* priorities,
                                      bool sequential, const QString& torrentsFolder);
