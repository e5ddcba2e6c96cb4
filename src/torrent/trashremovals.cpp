#include "torrent/trashremovals.h"

#include "common/utilities/filesystem_utils.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentslistener.h"

#include <QDebug>

#include <algorithm>

namespace {

const int kFilesReleaseWaitMs = 10000;

} // namespace

TrashRemovals::TrashRemovals(lt::session& session) : m_session(session)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TrashRemovals::finishOverdue);
    connect(TorrentsListener::instance(), &TorrentsListener::filesReleased, this,
            &TrashRemovals::onFilesReleased);
}

void TrashRemovals::remove(int id, const lt::torrent_handle& handle)
{
    // Everything is read while the torrent is still in the session.
    Removal removal;
    removal.id = id;
    removal.handle = handle;
    removal.content = torrentContentPath(handle);
    removal.files = torrentFilePaths(handle);
    removal.partFile = torrentPartFilePath(handle);
    removal.savePath =
        QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path);
    if (removal.content.isEmpty()) {
        m_session.remove_torrent(handle);
        return;
    }
    // Stopped, so nothing more is written, and its files closed before they are moved: a piece
    // written afterwards would make the file anew where it was. The listener tells when libtorrent
    // has let go of them; the GUI thread does not wait for it.
    handle.pause();
    handle.flush_cache();
    removal.deadline = QDeadlineTimer(kFilesReleaseWaitMs);
    m_removals.append(removal);
    scheduleDeadline();
}

bool TrashRemovals::contains(const lt::torrent_handle& handle) const
{
    return std::any_of(m_removals.begin(), m_removals.end(),
                       [&handle](const Removal& removal) { return removal.handle == handle; });
}

void TrashRemovals::onFilesReleased(int id)
{
    for (int i = 0; i < m_removals.size(); ++i) {
        if (m_removals[i].id == id) {
            const Removal removal = m_removals.takeAt(i);
            finish(removal);
            break;
        }
    }
    scheduleDeadline();
}

void TrashRemovals::finishOverdue()
{
    for (int i = 0; i < m_removals.size();) {
        if (m_removals[i].deadline.hasExpired()) {
            qWarning() << "TorrentManager: moving the files of a torrent libtorrent may still use";
            finish(m_removals.takeAt(i));
        } else {
            ++i;
        }
    }
    scheduleDeadline();
}

void TrashRemovals::scheduleDeadline()
{
    if (m_removals.isEmpty()) {
        m_deadline.stop();
        // One notice for all the torrents removed together. Taken first: the notice's own event
        // loop may see the next removals through.
        const QStringList kept = std::move(m_kept);
        m_kept.clear();
        if (!kept.isEmpty()) {
            emit TorrentsListener::instance()->filesKept(kept);
        }
        return;
    }
    qint64 soonest = m_removals.first().deadline.remainingTime();
    for (const Removal& removal : qAsConst(m_removals)) {
        soonest = std::min(soonest, removal.deadline.remainingTime());
    }
    m_deadline.start(int(std::max<qint64>(0, soonest)));
}

void TrashRemovals::finish(const Removal& removal)
{
    try {
        m_session.remove_torrent(removal.handle);
    } catch (const std::exception& e) {
        qWarning() << "TorrentManager::finishTrashRemoval"
                   << "caught exception:" << e.what();
    }
    const QList<utilities::KeptFile> kept =
        utilities::moveFilesToTrash(removal.content, removal.files, removal.savePath);
    for (const utilities::KeptFile& file : kept) {
        qWarning() << "TorrentManager: kept" << file.path << "on the disk, reason" << file.reason;
        m_kept << utilities::keptFileLine(file);
    }
    // libtorrent's own bookkeeping, no file of the user's.
    if (!removal.partFile.isEmpty() &&
        utilities::isPathInsideFolder(removal.partFile, removal.savePath)) {
        utilities::DeleteFileWithWaiting(removal.partFile);
    }
}

void TrashRemovals::finishAll()
{
    while (!m_removals.isEmpty()) {
        finish(m_removals.takeFirst());
    }
    // Nobody is left to tell: the warnings above are the trace.
    m_deadline.stop();
    m_kept.clear();
}
