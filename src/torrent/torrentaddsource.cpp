/*
 * Builds the libtorrent add parameters for one torrent, from either a magnet link or a local
 * torrent file, and lays over them any matching fast-resume file from the given torrents folder.
 * The link is classified first. A magnet is parsed into the params, and a file is read and
 * decoded. If either fails, the function returns at once with only `refusal` (and `magnet`) set.
 * Resume data replaces the params only when its own info-hash matches the one taken from the link,
 * and it first receives the metadata, priorities and (if it has none) trackers that the link
 * supplied. The caller's save path, flags, storage mode and priorities are applied last, so they
 * win over anything stored.
 */
#include "torrent/torrentaddsource.h"

#include "torrent/classifylink.h"
#include "torrent/magnetlink.h"
#include "torrent/torrentfilereader.h"
#include "torrent/torrentfiles.h"

#include <QDebug>
#include <QDir>
#include <QUrl>

#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {

QString localTorrentPath(const QString& link)
{
    if (link.startsWith(QLatin1String("file://"))) {
        return QUrl(link).toLocalFile();
    }
    if (link.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + link.mid(1);
    }
    return link;
}

} // namespace

TorrentAddSource readTorrentAddSource(const QString& link, const QString& savePath,
                                      const std::vector<lt::download_priority_t>* priorities,
                                      bool sequential, const QString& torrentsFolder)
{
    TorrentAddSource source;
    lt::add_torrent_params& params = source.params;
    // Set before parsing so that a refused link still tells the caller which kind of link it was,
    // and so which log line to write.
    source.magnet = classifyLink(link) == DownloadType::MagnetLink;
    if (source.magnet) {
        if (!parseMagnetLink(link, params, &source.refusal)) {
            return source;
        }
        source.linkTrackers = magnetTrackers(link);
        source.hashText = magnetInfoHash(link);
    } else {
        const TorrentFileRead read = readTorrentFile(localTorrentPath(link));
        if (!read.info) {
            source.refusal = read.refusal;
            return source;
        }
        const std::shared_ptr<lt::torrent_info>& info = read.info;
        for (const lt::announce_entry& tracker : info->trackers()) {
            source.linkTrackers.push_back(tracker);
        }
        params.ti = info;
        params.file_priorities.assign(size_t(info->num_files()), kNormalFilePriority);
        // This is the same v1-or-truncated-v2 hash that names the resume file, so the lookup below
        // finds the file written for this torrent.
        source.hashText = infoHashToHex(torrentInfoHash(info->info_hashes()));
        source.torrentBytes = read.bytes;
    }

    std::vector<char> resume;
    if (loadFastResume(torrentsFolder, source.hashText, resume)) {
        lt::error_code ec;
        lt::add_torrent_params stored = lt::read_resume_data(resume, ec);
        // A resume file that fails to decode, or that belongs to another hash, is ignored and the
        // link's own params stay.
        if (!ec && infoHashToHex(torrentInfoHash(stored.info_hashes)) == source.hashText) {
            qDebug() << "Successfully loaded fast resume data";
            if (params.ti) {
                stored.ti = params.ti;
            }
            if (!params.file_priorities.empty()) {
                stored.file_priorities = params.file_priorities;
            }
            if (stored.trackers.empty()) {
                stored.trackers = params.trackers;
            }
            // `onDisk` records what the stored file held (pieces had, bytes up and down), so the
            // caller can tell later what has changed since.
            params = std::move(stored);
            source.loadedFromResumeData = true;
            source.onDisk = {params.have_pieces.count(), params.total_uploaded,
                             params.total_downloaded};
        }
    }

    params.save_path = savePath.toUtf8().toStdString();
    // Replacing libtorrent's default flags drops its state updates too: they are asked for again
    // (set_flags cannot turn them on later).
    params.flags = lt::torrent_flags::paused | lt::torrent_flags::update_subscribe;
    if (sequential) {
        params.flags |= lt::torrent_flags::sequential_download;
    }
    // Applied after the resume data, so priorities the caller passes override stored ones.
    params.storage_mode = lt::storage_mode_allocate;
    if (priorities) {
        params.file_priorities = *priorities;
    }
    // A magnet without metadata keeps its priorities as given. With metadata, 3 priorities for a
    // 5-file torrent gain two normal (2) entries, and 7 are cut to 5.
    if (params.ti && !params.file_priorities.empty()) {
        // libtorrent takes one priority per file index; never more, and missing ones are normal.
        params.file_priorities.resize(size_t(params.ti->num_files()), kNormalFilePriority);
    }
    return source;
}
