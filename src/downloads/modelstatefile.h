#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QObject;
class TreeItem;

// The stored download list ("modelState.xml") and its backups.
//
// A save renames the list to a backup (FileBackupGuard: the name followed by "-", or more dashes
// when that name is taken), writes the new list, flushes and syncs it, and only then drops the
// backup; a failed write puts the backup back. So after a crash at any moment the folder holds
// at least one complete copy: the new list once it is written, else the backup.
//
// A load therefore uses the list itself whenever it reads completely (a backup beside a complete
// list is older than it) and falls back to the backups, newest (most dashes) first, only when it
// does not. A list cut short beside a complete backup is an interrupted save and is removed.
// Any other copy that does not read is never deleted nor overwritten: it is moved aside as
// "<name>.corrupt-<UTC time>" (the newest five are kept). When no copy reads, the downloads that
// could be read from the best of them are kept. The list is written readable by the user only.
class ModelStateFile
{
public:
    struct LoadResult
    {
        std::unique_ptr<TreeItem> root; // null when nothing could be read
        QString torrentSessionState;
        bool complete = false; // a whole copy was read
        bool damaged = false;  // copies existed, none read completely
        int recoveredItems = 0;
        QString readFrom;
        QStringList keptAside; // the new names of the copies that did not read
    };

    static QString fileName(); // "modelState.xml"

    static LoadResult load(const QString& path);

    // Writes `model` (its rootItem and torrentSessionState) as the element "model" of the class
    // DownloadCollectionModel, also when `model` holds a copy of the model's state; true only
    // when the data are on disk. On failure the previous file stays as it was. Any thread, one
    // save at a time.
    static bool save(QObject* model, const QString& path);

    // The backups of `path` that exist, newest first.
    static QStringList backups(const QString& path);

    ModelStateFile() = delete;
};
