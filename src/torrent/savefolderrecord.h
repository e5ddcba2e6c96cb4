#pragma once

#include <QSet>
#include <QString>

// What a torrent's save folder held when the user added the torrent, so that a Cancel deletes
// only data the torrent itself created, in the run that added it and after a restart alike. It is
// kept beside the torrent's resume data as "<hash>.existing", a bencoded dictionary:
// - "content": the name of the torrent's single file or top folder when it was known at the add
//   (a torrent file), empty for a magnet link;
// - "entries": the names of the folder's entries the content may take: the content's own name
//   when it was there already, or, for a magnet link, every entry.
class SaveFolderRecord
{
public:
    // The record of `saveFolder` for a torrent whose content is called `contentName` (empty when
    // not known yet).
    static SaveFolderRecord take(const QString& saveFolder, const QString& contentName);
    static QString pathFor(const QString& hash);

    // Whether an entry called `name` was in the folder before the add. True for a name the record
    // cannot speak for (not the content it was taken for): nothing is known to be the torrent's.
    bool existed(const QString& name) const;

    bool write(const QString& path) const;
    // False when there is no readable record at `path`.
    bool read(const QString& path);

private:
    QString m_content;
    QSet<QString> m_entries;
};
