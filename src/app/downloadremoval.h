#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class DownloadCollectionModel;

// What removing downloads from the list takes with it. It is decided while the downloads are
// still in the list; a plain download's file goes once the download is out of the list, which
// has stopped its task. A torrent's data is left to libtorrent, which deletes the torrent's own
// files and nothing else.
class DownloadRemoval
{
public:
    // `withFiles` removes every download's data; without it only an unfinished download's file
    // goes, and a torrent's data only where the torrent made it (not data it was added to seed).
    DownloadRemoval(const DownloadCollectionModel& list, const QList<int>& ids, bool withFiles);

    // Each download still in the list, with 1 where its torrent data goes with it.
    const QList<QPair<int, int>>& removals() const { return m_removals; }
    // Removes the plain downloads' files. The lines of the notice of files kept on the disk,
    // empty where none were.
    QStringList removeFiles();

private:
    struct FileToRemove
    {
        QString file;
        QString origin;
    };

    QList<QPair<int, int>> m_removals;
    QList<FileToRemove> m_files;
    QStringList m_kept;
};
