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

constexpr qint64 kMaxRecordBytes = 64 * 1024 * 1024;

} // namespace

SaveFolderRecord SaveFolderRecord::take(const QString& saveFolder, const QString& contentName)
{
    SaveFolderRecord record;
    record.m_content = contentName;
    if (!contentName.isEmpty()) {
        const QFileInfo content(QDir(saveFolder).filePath(contentName));
        if (content.exists() || content.isSymLink()) {
            record.m_entries.insert(contentName);
        }
        return record;
    }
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

bool SaveFolderRecord::existed(const QString& name) const
{
    return (!m_content.isEmpty() && name != m_content) || m_entries.contains(name);
}

bool SaveFolderRecord::write(const QString& path) const
{
    lt::entry record(lt::entry::dictionary_t);
    record["content"] = m_content.toStdString();
    lt::entry::list_type& entries = record["entries"].list();
    for (const QString& name : m_entries) {
        entries.emplace_back(name.toStdString());
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), record);
    return writeFileAtomically(path, bytes.data(), qint64(bytes.size()));
}

bool SaveFolderRecord::read(const QString& path)
{
    QFile file(path);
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
    SaveFolderRecord found;
    found.m_content = QString::fromStdString(std::string(root.dict_find_string_value("content")));
    for (int i = 0; i < entries.list_size(); ++i) {
        const lt::bdecode_node name = entries.list_at(i);
        if (name.type() == lt::bdecode_node::string_t) {
            found.m_entries.insert(QString::fromStdString(std::string(name.string_value())));
        }
    }
    *this = found;
    return true;
}
