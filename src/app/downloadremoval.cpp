/*
 * Works out what removing a set of downloads must do, then deletes the files of plain downloads.
 * The constructor looks each id up again and skips ids that are gone. For each remaining id it
 * records the id with a data-deletion flag. A torrent's flag also covers unfinished torrents whose
 * data the torrent manager owns, and the files a cancel keeps are listed. A plain download's file
 * is queued with the origin of its initial URL. removeFiles deletes the queued files and returns
 * every kept-file line, the torrent ones included.
 */
#include "app/downloadremoval.h"

#include "app/downloadactionrules.h"
#include "common/download/detail/partialfilerecord.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/torrentmanager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kKeptFileLine = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "%1: %2")};
const TranslatableText kKeptNoFolder = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "the list does not say in which folder it lies")};
const TranslatableText kKeptOtherDownload = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it is another download's unfinished file")};
const TranslatableText kKeptFolder = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it is a folder, not the downloaded file")};
const TranslatableText kKeptNotTrashed = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it could not be moved to the trash")};
const TranslatableText kKeptNotDeleted = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it could not be deleted")};

// Removes the file a plain download recorded by its full path, wherever it lies, unless another
// download's partial file has taken its place. The reason it was kept, or an empty text.
QString removeRecordedFile(const QString& file, const QString& origin)
{
    // Refuses relative paths and uncleaned paths such as "a/../b".
    if (QDir::isRelativePath(file) || QDir::cleanPath(file) != file) {
        return kKeptNoFolder.translate(); // never a name resolved against the working folder
    }
    const QFileInfo info(file);
    // A missing file counts as removed. A dangling symlink fails exists() but passes isSymLink(),
    // so it still goes on to removal.
    if (!info.exists() && !info.isSymLink()) {
        return QString();
    }
    // Only a real folder is kept; a symlink, even one that points to a folder, goes on to removal.
    if (info.isDir() && !info.isSymLink()) {
        return kKeptFolder.translate();
    }
    download::detail::PartialFileRecord record;
    const bool recorded = record.read(file);
    // If the file carries a partial-file record from a different origin, another download has
    // taken over this path.
    if (recorded && record.origin != origin) {
        return kKeptOtherDownload.translate();
    }
    if (!utilities::deleteRecordedFileOrMoveToTrash(file)) {
        // The reason depends on whether the setting sends deletions to the trash.
        return utilities::readSetting(utilities::Setting::DeleteToRecycleBin).toBool()
                   ? kKeptNotTrashed.translate()
                   : kKeptNotDeleted.translate();
    }
    // The record is removed only after its file has gone.
    if (recorded) {
        download::detail::PartialFileRecord::remove(file);
    }
    return QString();
}

} // namespace

DownloadRemoval::DownloadRemoval(const DownloadCollectionModel& list, const QList<int>& ids,
                                 bool withFiles)
{
    for (const int id : ids) {
        const TreeItem* item = list.findItemById(id);
        if (!item) {
            continue; // removed meanwhile
        }
        const bool unfinished = DownloadActionRules::isUnfinished(*item);
        if (DownloadActionRules::isTorrent(*item)) {
            // isSessionCreated is checked before instance() is called. An unfinished torrent loses
            // its data even without withFiles when the manager owns that data.
            const bool deleteData =
                withFiles || (unfinished && TorrentManager::isSessionCreated() &&
                              TorrentManager::instance()->ownsTorrentData(id));
            // Only an unfinished torrent whose data stays lists the files a cancel leaves behind.
            if (unfinished && !deleteData && TorrentManager::isSessionCreated()) {
                m_kept << TorrentManager::instance()->filesKeptByCancel(id);
            }
            m_removals.append({id, deleteData ? 1 : 0});
            continue;
        }
        m_removals.append({id, withFiles ? 1 : 0});
        // An unfinished plain download's file is removed even without withFiles, because a partial
        // file is of no use once its download is removed.
        if ((withFiles || unfinished) && !item->downloadedFileName().isEmpty()) {
            m_files.append(
                {item->downloadedFileName(),
                 download::detail::PartialFileRecord::originOf(QUrl(item->initialURL()))});
        }
    }
}

QStringList DownloadRemoval::removeFiles()
{
    for (const FileToRemove& entry : qAsConst(m_files)) {
        const QString reason = removeRecordedFile(entry.file, entry.origin);
        if (!reason.isEmpty()) {
            qWarning() << "DownloadCollectionTreeView: kept" << entry.file << reason;
            m_kept << kKeptFileLine.translate().arg(QDir::toNativeSeparators(entry.file), reason);
        }
    }
    // Clearing the queue stops a second call from trying the same files again, while m_kept builds
    // up across calls.
    m_files.clear();
    return m_kept;
}
