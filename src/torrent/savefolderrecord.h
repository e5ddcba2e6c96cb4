#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// What a torrent's save folder held when the user added the torrent, so that a Cancel deletes
// only data the torrent itself created, in the run that added it and after a restart alike. It is
// kept beside the torrent's resume data as "<hash>.existing", a bencoded dictionary:
// - "content": the name of the torrent's single file or top folder when it was known at the add
//   (a torrent file), empty for a magnet link;
// - "entries": the names of the folder's entries the content may take: the content's own name
//   when it was there already, or, for a magnet link, every entry;
// - "files": when the content was there already and its files were known, the paths (relative to
//   the save folder) of those of its files that were there too. Records written before this key
//   existed lack it: they know no file.
class SaveFolderRecord
{
public:
    // The record of `saveFolder` for a torrent whose content is called `contentName` (empty when
    // not known yet), with its files at `files` (relative to the save folder, when known).
    static SaveFolderRecord take(const QString& saveFolder, const QString& contentName,
                                 const QStringList& files = QStringList());
    static QString pathFor(const QString& hash);

    // Whether the record shows that the folder had no entry called `name` before the add: only
    // then is what has that name now the torrent's own. False for a name the record cannot speak
    // for (not the content it was taken for).
    bool knownNew(const QString& name) const;
    // What the record says of one of the torrent's files, by its path relative to the save
    // folder: new (with its content, or missing from the content that was there), there already,
    // or not known (a magnet link's files, an older record).
    enum class FileAtAdd
    {
        New,
        Present,
        Unknown
    };
    FileAtAdd fileAtAdd(const QString& relativePath) const;

    bool write(const QString& path) const;
    // False when there is no readable record at `path`.
    bool read(const QString& path);

private:
    QString m_content;
    QSet<QString> m_entries;
    bool m_filesKnown = false;
    QSet<QString> m_files;
};
