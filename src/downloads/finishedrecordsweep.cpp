/*
 * Finds the finished non-torrent downloads in the download tree on the calling thread, then
 * removes their leftover partial-file records on a one-thread pool. start captures a copy of the
 * gathered list in the task, so the tree itself is never read off its own thread. The destructor
 * and waitForDone both block until any queued sweep has ended.
 */
#include "downloads/finishedrecordsweep.h"

#include "common/download/detail/partialfilerecord.h"
#include "downloads/downloadtype.h"
#include "downloads/treeitem.h"

#include <QDebug>
#include <QFileInfo>
#include <QUrl>

namespace {

void collect(const TreeItem& node, QVector<FinishedRecordSweep::Download>& downloads)
{
    // Depth-first over every row, so finished items nested at any depth are found; children of
    // items that do not qualify are still visited.
    for (int row = 0; row < node.childCount(); ++row) {
        const TreeItem& child = *node.child(row);
        if (child.status() == ItemDC::eFINISHED &&
            !DownloadType::isTorrentDownload(child.downloadType()) &&
            !child.downloadedFileName().isEmpty()) {
            downloads.append(
                {child.downloadedFileName(),
                 download::detail::PartialFileRecord::originOf(QUrl(child.initialURL())),
                 child.size()});
        }
        collect(child, downloads);
    }
}

} // namespace

FinishedRecordSweep::FinishedRecordSweep()
{
    // At most one thread, so the sweeps of successive starts run one after another.
    m_thread.setMaxThreadCount(1);
}

FinishedRecordSweep::~FinishedRecordSweep()
{
    m_thread.waitForDone();
}

QVector<FinishedRecordSweep::Download> FinishedRecordSweep::finishedDownloads(const TreeItem& root)
{
    QVector<Download> downloads;
    collect(root, downloads);
    return downloads;
}

void FinishedRecordSweep::removeRecords(const QVector<Download>& downloads)
{
    using download::detail::PartialFileRecord;
    for (const Download& download : downloads) {
        const QFileInfo file(download.file);
        // Most finished downloads left nothing: one look for the record each.
        if (!file.isAbsolute() || !QFileInfo::exists(PartialFileRecord::pathFor(download.file))) {
            continue;
        }
        PartialFileRecord record;
        if (!file.isFile() || file.isSymLink() || !record.read(download.file) ||
            record.origin != download.origin) {
            continue;
        }
        // For example, a list size of 0 with a record size of 1000 needs a file of exactly 1000
        // bytes, while a list size of 500 overrides the record and needs 500.
        const qint64 finishedSize = download.size > 0 ? download.size : record.size;
        if (file.size() != finishedSize) {
            continue;
        }
        qDebug() << "FinishedRecordSweep: the record of the finished" << download.file << "goes";
        PartialFileRecord::remove(download.file);
    }
}

void FinishedRecordSweep::start(const TreeItem& root)
{
    const QVector<Download> downloads = finishedDownloads(root);
    if (downloads.isEmpty()) {
        return;
    }
    m_thread.start([downloads] { removeRecords(downloads); });
}

void FinishedRecordSweep::waitForDone()
{
    m_thread.waitForDone();
}
