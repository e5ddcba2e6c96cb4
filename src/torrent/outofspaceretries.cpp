#include "torrent/outofspaceretries.h"

#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/peerreconnect.h"
#include "torrent/torrentslistener.h"

#include <QDebug>

#include <libtorrent/torrent_status.hpp>

#include <algorithm>

namespace {

// A user who frees space sees the torrent go on within a minute.
const int kFirstRetryMs = 5000;
const int kLastRetryMs = 60000;
const int kRetryCheckMs = 1000;

} // namespace

OutOfSpaceRetries::OutOfSpaceRetries(std::function<lt::torrent_handle(int)> handleFor)
    : m_handleFor(std::move(handleFor))
{
    m_timer.setInterval(kRetryCheckMs);
    connect(&m_timer, &QTimer::timeout, this, &OutOfSpaceRetries::retry);
    connect(TorrentsListener::instance(), &TorrentsListener::outOfSpace, this,
            &OutOfSpaceRetries::onOutOfSpace);
}

void OutOfSpaceRetries::forget(int id)
{
    m_retries.remove(id);
}

void OutOfSpaceRetries::onOutOfSpace(int id, const std::vector<lt::tcp::endpoint>& peers)
{
    const lt::torrent_handle handle = m_handleFor(id);
    if (!handle.is_valid()) {
        return;
    }
    Retry& retry = m_retries[id];
    if (retry.handle != handle) {
        retry = Retry();
        retry.handle = handle;
        retry.delayMs = kFirstRetryMs;
        retry.due = QDeadlineTimer(retry.delayMs);
    }
    if (!peers.empty()) {
        retry.peers = peers;
    }
    // Failed again after a try: the next one is already due, later.
    retry.piecesAtTry = -1;
    m_timer.start();
}

void OutOfSpaceRetries::retry()
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    TorrentsListener* listener = TorrentsListener::instance();
    for (auto it = m_retries.begin(); it != m_retries.end();) {
        const int id = it.key();
        Retry& retry = it.value();
        const TreeItem* item = model->findItemById(id);
        // Removed, re-added by the user (a new handle) or out of its error some other way.
        if (!item || item->status() != ItemDC::eERROR || m_handleFor(id) != retry.handle ||
            !retry.handle.is_valid()) {
            it = m_retries.erase(it);
            continue;
        }
        try {
            const lt::torrent_status status = retry.handle.status({});
            const bool writing = !(status.flags & lt::torrent_flags::upload_mode) && !status.errc;
            if (retry.piecesAtTry >= 0 && writing &&
                (status.num_pieces > retry.piecesAtTry || status.is_seeding ||
                 status.is_finished)) {
                // It writes again: the item leaves its error as a torrent that starts.
                ItemDC started;
                started.setId(id);
                started.setStatus(ItemDC::eSTARTING);
                emit listener->statusChange(started);
                if (status.is_seeding || status.is_finished) {
                    ItemDC seeding;
                    seeding.setId(id);
                    seeding.setStatus(ItemDC::eSEEDING);
                    emit listener->statusChange(seeding);
                }
                it = m_retries.erase(it);
                continue;
            }
            if (retry.due.hasExpired()) {
                qDebug() << "TorrentManager: trying again a torrent out of space:"
                         << QString::fromStdString(
                                retry.handle.status(lt::torrent_handle::query_name).name);
                // libtorrent stops writing (upload mode) on a full disk, and stops the torrent on
                // other write errors.
                retry.handle.unset_flags(lt::torrent_flags::upload_mode);
                if (status.errc) {
                    retry.handle.clear_error();
                }
                // Its seeds dropped it while it could only seed.
                resumeAndCallPeers(retry.handle, retry.peers);
                retry.piecesAtTry = status.num_pieces;
                retry.delayMs = std::min(retry.delayMs * 2, kLastRetryMs);
                retry.due = QDeadlineTimer(retry.delayMs);
            }
        } catch (const std::exception& e) {
            qWarning() << "TorrentManager::retryOutOfSpace"
                       << "caught exception:" << e.what();
        }
        ++it;
    }
    if (m_retries.isEmpty()) {
        m_timer.stop();
    }
}
