/*
 * Records which entries of a torrent's save folder, and which files of its content, already
 * existed when the torrent was added, and stores that as a bencoded dictionary. take builds the
 * record from the disk, while write and read store and restore it. knownNew and fileAtAdd then
 * answer from the record alone whether a name or file appeared after the add. read replaces the
 * object only when the file decodes as a dictionary that holds an entries list.
 */
#include "torrent/savefolderrecord.h"

#include "torrent/torrentfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <iterator>
#include <vector>

namespace {

// Upper bound for a record file that is read back; larger files are refused before any read.
constexpr qint64 kMaxRecordBytes = 64 * 1024 * 1024;

// Also counts a dangling symbolic link as present, which QFileInfo::exists alone does not.
bool existsOrIsLink(const QString& path)
{
    const QFileInfo item(path);
    return item.exists() || item.isSymLink();
}

} // namespace

SaveFolderRecord SaveFolderRecord::take(const QString& saveFolder, const QString& contentName,
                                        const QStringList& files)
{
    SaveFolderRecord record;
    record.m_content = contentName;
    const QDir folder(saveFolder);
    // With a known content name only that one entry is recorded, and only if it existed: content
    // "Film" that is absent gives empty entries, so knownNew("Film") is true.
    if (!contentName.isEmpty()) {
        if (existsOrIsLink(folder.filePath(contentName))) {
            record.m_entries.insert(contentName);
            // An empty file list leaves m_filesKnown false, so fileAtAdd answers Unknown for files
            // inside content that already existed.
            record.m_filesKnown = !files.isEmpty();
            for (const QString& file : files) {
                if (existsOrIsLink(folder.filePath(file))) {
                    record.m_files.insert(file);
                }
            }
        }
        return record;
    }
    // For a magnet link the content's name is not known, so every entry is recorded, hidden ones
    // included.
    const QStringList entries =
        QDir(saveFolder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    record.m_entries = QSet<QString>(entries.begin(), entries.end());
    return record;
}

QString SaveFolderRecord::pathFor(const QString& hash)
{
    return torrentsFolder() + hash + QStringLiteral(".existing");
}

bool SaveFolderRecord::knownNew(const QString& name) const
{
    // With a content name set, any other name is outside the record and gives false; with none,
    // any name missing from the folder's list counts as new.
    return (m_content.isEmpty() || name == m_content) && !m_entries.contains(name);
}

SaveFolderRecord::FileAtAdd SaveFolderRecord::fileAtAdd(const QString& relativePath) const
{
    // Only the first path component is checked against the entries: "Film/a.mkv" is judged by
    // "Film".
    const QString top = relativePath.section(QLatin1Char('/'), 0, 0);
    if (knownNew(top)) {
        return FileAtAdd::New;
    }
    // A magnet record, or content that existed but whose files were not recorded, can tell no
    // more.
    if (!m_filesKnown || top != m_content) {
        return FileAtAdd::Unknown;
    }
    return m_files.contains(relativePath) ? FileAtAdd::Present : FileAtAdd::New;
}

bool SaveFolderRecord::write(const QString& path) const
{
    lt::entry record(lt::entry::dictionary_t);
    record["content"] = m_content.toStdString();
    lt::entry::list_type& entries = record["entries"].list();
    for (const QString& name : m_entries) {
        entries.emplace_back(name.toStdString());
    }
    if (m_filesKnown) {
        lt::entry::list_type& files = record["files"].list();
        for (const QString& file : m_files) {
            files.emplace_back(file.toStdString());
        }
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), record);
    return writeFileAtomically(path, bytes.data(), qint64(bytes.size()));
}

bool SaveFolderRecord::read(const QString& path)
{
    QFile file(path);
    // Oversized files are refused before anything is read.
    if (file.size() > kMaxRecordBytes || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    lt::error_code ec;
    const lt::bdecode_node root = lt::bdecode({bytes.constData(), bytes.size()}, ec);
    if (ec || root.type() != lt::bdecode_node::dict_t) {
        return false;
    }
    const lt::bdecode_node entries = root.dict_find_list("entries");
    if (!entries) {
        return false;
    }
    // Filled separately and assigned as a whole only after the decode has passed its checks.
    SaveFolderRecord found;
    // A missing "content" key gives an empty name, so the record behaves as one taken for a magnet
    // link.
    found.m_content = QString::fromStdString(std::string(root.dict_find_string_value("content")));
    const auto readNames = [](const lt::bdecode_node& list, QSet<QString>& names) {
        for (int i = 0; i < list.list_size(); ++i) {
            const lt::bdecode_node name = list.list_at(i);
            if (name.type() == lt::bdecode_node::string_t) {
                names.insert(QString::fromStdString(std::string(name.string_value())));
            }
        }
    };
    readNames(entries, found.m_entries);
    const lt::bdecode_node files = root.dict_find_list("files");
    // A record without a "files" list keeps m_filesKnown false, so its files read as Unknown.
    found.m_filesKnown = bool(files);
    if (files) {
        readNames(files, found.m_files);
    }
    *this = found;
    return true;
}
