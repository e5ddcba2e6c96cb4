#pragma once

#include <QString>
#include <QStringList>

#include <libtorrent/download_priority.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <string>
#include <utility>
#include <vector>

// The 20-byte hash that names a torrent everywhere in the program (its files in the torrents
// folder, the item's `hash`, duplicate checks): the v1 info-hash when the torrent has one, else
// the v2 hash truncated to 20 bytes, which is also what a magnet link's btih of a hybrid torrent
// carries.
lt::sha1_hash torrentInfoHash(const lt::info_hash_t& hashes);

// The priority new files start at: "normal" of the program's scale (libtorrent's own default is 4).
constexpr lt::download_priority_t kNormalFilePriority{2};

// 40 lower-case hexadecimal digits.
QString infoHashToHex(const lt::sha1_hash& hash);

// The data folder's sub-folder "torrents", ending in a separator.
QString torrentsFolder();

// Appends the bytes of "<hash>.fastresume" in the torrents folder; false when there are none.
bool loadFastResume(const QString& hash, std::vector<char>& resumeData);
// The same in `folder` (ending in a separator), which any thread may read.
bool loadFastResume(const QString& folder, const QString& hash, std::vector<char>& resumeData);

// Writes the file whole or not at all: a crash leaves the previous file or the new one.
bool writeFileAtomically(const QString& path, const char* data, qint64 size);

// The files whose paths hold bidirectional controls, each with its path without them, so that no
// file on disk reads in a misleading order (libtorrent drops some of these controls itself, but
// keeps the isolates and U+061C). Pad files are left as they are.
std::vector<std::pair<lt::file_index_t, std::string>>
bidiFreeFilePaths(const lt::file_storage& files);

// The name of the torrent's single file or top folder, the first path component all its files
// share; empty when they share none.
QString torrentContentName(const lt::file_storage& files);

// Where the torrent's content lies: the save path plus its single file or its top folder. Empty
// without metadata, and for a path that would lie outside the save path.
QString torrentContentPath(const lt::torrent_handle& handle);

// The torrent's files (pad files left out) as absolute paths under its save path; empty without
// metadata.
QStringList torrentFilePaths(const lt::torrent_handle& handle);

// Where libtorrent keeps the pieces the torrent shares with files it does not download: a hidden
// file in the save path; empty without metadata.
QString torrentPartFilePath(const lt::torrent_handle& handle);
