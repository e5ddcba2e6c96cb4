/*
 * Helpers shared by the torrent code. They derive the hash that names a torrent and its hex form,
 * load fast-resume files from the torrents folder, write files atomically, and work out where a
 * torrent's content lies from its metadata and save path. The path helpers skip pad files and
 * build on savePathOf, which ends the save path in a separator so names can simply be appended.
 * torrentContentPath also refuses any result that would leave the save path.
 */
#include "torrent/torrentfiles.h"

#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdio>

lt::sha1_hash torrentInfoHash(const lt::info_hash_t& hashes)
{
    // The v1 hash is preferred. Otherwise the first 20 bytes of the 32-byte v2 hash are taken, and
    // a torrent with neither gives an all-zero hash.
    if (hashes.has_v1()) {
        return hashes.v1;
    }
    if (hashes.has_v2()) {
        return lt::sha1_hash(hashes.v2.data());
    }
    return lt::sha1_hash();
}

QString infoHashToHex(const lt::sha1_hash& hash)
{
    // QByteArray::toHex writes lower-case digits, 2 per byte, 40 in all.
    return QString::fromLatin1(QByteArray(hash.data(), int(lt::sha1_hash::size())).toHex());
}

QString torrentsFolder()
{
    return utilities::dataDirectory(QStringLiteral("torrents"));
}

bool loadFastResume(const QString& hash, std::vector<char>& resumeData)
{
    return loadFastResume(torrentsFolder(), hash, resumeData);
}

bool loadFastResume(const QString& folder, const QString& hash, std::vector<char>& resumeData)
{
    const QString path = folder + hash + QStringLiteral(".fastresume");
    qDebug() << "Trying to load fastresume data: " << path;
    QFile file(path);
    // An empty hash is refused first, so no file named only ".fastresume" is ever looked for.
    // size() is 0 for a missing file, so missing and empty files both return false before any
    // open.
    if (hash.isEmpty() || file.size() <= 0 || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "Cannot open a file " << path;
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The bytes are appended to whatever the vector already holds, so callers pass an empty one to
    // get the file alone.
    resumeData.insert(resumeData.end(), bytes.begin(), bytes.end());
    return !bytes.isEmpty();
}

bool writeFileAtomically(const QString& path, const char* data, qint64 size)
{
    // A temporary file renamed over the old one: a crash leaves one or the other, whole. No
    // fsync: thousands of resume files are written at exit, and a stale one is only checked.
    QFile file(path + QStringLiteral(".part"));
    // The user's alone: the files name what they download and where they keep it. Set while the
    // file is still empty.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // A temporary file that could not be opened or restricted is removed, so no half-made
        // ".part" file stays.
        file.remove();
        return false;
    }
    const bool written = file.write(data, size) == size && file.flush();
    file.close();
    // error() is checked after close(), because close flushes and may fail there. On POSIX,
    // std::rename replaces an existing target in one step.
    if (!written || file.error() != QFileDevice::NoError ||
        std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        file.remove();
        return false;
    }
    return true;
}

std::vector<std::pair<lt::file_index_t, std::string>>
bidiFreeFilePaths(const lt::file_storage& files)
{
    std::vector<std::pair<lt::file_index_t, std::string>> renamed;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index)) {
            continue;
        }
        const QString path = QString::fromStdString(files.file_path(index));
        const QString clean = utilities::withoutBidiControls(path);
        // Only paths that actually change are listed. A torrent with no such controls gives an
        // empty vector, and rename_file is then never called.
        if (clean != path) {
            renamed.emplace_back(index, clean.toStdString());
        }
    }
    return renamed;
}

QString torrentContentName(const lt::file_storage& files)
{
    // The path components every file shares; the content is the first of them (the top folder),
    // or the file itself for a single file.
    QStringList common;
    bool first = true;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index)) {
            continue;
        }
        // Paths are split on both slash kinds, and empty parts are dropped. For example, "A/x" and
        // "A/b/y" leave ["A"] (the content name is "A"), "A/x" and "B/y" leave nothing (the name
        // is empty), and a single "f.iso" gives "f.iso".
        const QStringList parts =
            QString::fromStdString(files.file_path(index))
                .split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        int shared = 0;
        while (shared < common.size() && shared < parts.size() && common[shared] == parts[shared]) {
            ++shared;
        }
        // The common prefix only ever shrinks, so one file outside the top folder empties the
        // result.
        common = common.mid(0, shared);
    }
    return common.isEmpty() ? QString() : common.first();
}

namespace {

QString savePathOf(const lt::torrent_handle& handle)
{
    QString savePath =
        QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path);
    // A separator is added only when the path does not already end in one, so appending a name
    // never doubles it.
    if (!savePath.endsWith(QLatin1Char('/')) && !savePath.endsWith(QLatin1Char('\\'))) {
        savePath += QDir::separator();
    }
    return savePath;
}

} // namespace

QString torrentContentPath(const lt::torrent_handle& handle)
{
    if (!handle.is_valid()) {
        return QString();
    }
    const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
    if (!info) {
        return QString();
    }
    const QString name = torrentContentName(info->files());
    if (name.isEmpty()) {
        return QString();
    }
    const QString savePath = savePathOf(handle);
    const QString path = savePath + name;
    // A content name such as ".." would otherwise point above the save path.
    if (!utilities::isPathInsideFolder(path, savePath)) {
        qWarning() << "torrentContentPath: refusing a content path outside the save path";
        return QString();
    }
    return path;
}

QStringList torrentFilePaths(const lt::torrent_handle& handle)
{
    const std::shared_ptr<const lt::torrent_info> info =
        handle.is_valid() ? handle.torrent_file() : nullptr;
    if (!info) {
        return {};
    }
    const QString savePath = savePathOf(handle);
    const lt::file_storage& files = info->files();
    QStringList paths;
    for (const lt::file_index_t index : files.file_range()) {
        if (!files.pad_file_at(index)) {
            paths << QDir::cleanPath(savePath + QString::fromStdString(files.file_path(index)));
        }
    }
    return paths;
}

QString torrentPartFilePath(const lt::torrent_handle& handle)
{
    if (!handle.is_valid() || !handle.torrent_file()) {
        return QString();
    }
    // The file is "." followed by the hex hash and ".parts", inside the save path.
    return savePathOf(handle) + QLatin1Char('.') +
           infoHashToHex(torrentInfoHash(handle.info_hashes())) + QStringLiteral(".parts");
}
