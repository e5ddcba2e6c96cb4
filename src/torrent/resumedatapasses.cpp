#include "torrent/resumedatapasses.h"

#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/resumedatawriter.h"
#include "torrent/torrentslistener.h"
#include "torrent/trashremovals.h"

#include <QDebug>

#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <vector>

namespace {

const int kIntervalMs = 200000;
const int kSpreadIntervalMs = 100;
const size_t kRequestsPerTick = 10;

void logException(const std::exception& e)
{
    qWarning() << "int TorrentManager::cacheResumeTorrentsData(bool)"
               << "caught exception:" << e.what();
}

} // namespace

ResumeDataPasses::ResumeDataPasses(lt::session& session, ResumeDataWriter& writer,
                                   const TrashRemovals& trashRemovals)
    : m_session(session), m_writer(writer), m_trashRemovals(trashRemovals),
      m_lastPass(QDateTime::currentDateTimeUtc())
{
    connect(&m_interval, &QTimer::timeout, this, [this] { pass(false); });
    m_interval.start(kIntervalMs);
    // A pass that finds many torrents changed asks for their resume data a few at a time.
    m_spread.setInterval(kSpreadIntervalMs);
    connect(&m_spread, &QTimer::timeout, this, [this] { requestQueued(kRequestsPerTick); });
}

void ResumeDataPasses::beginExit()
{
    m_exiting = true;
}

void ResumeDataPasses::passAtExit()
{
    m_interval.stop();
    pass(false);
    requestQueued(m_queue.size());
}

int ResumeDataPasses::pass(bool fully_data_save)
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    int count = 0;
    TorrentsListener* listener = TorrentsListener::instance();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    // A torrent whose files are gone keeps the resume file that knows them.
    const auto worthSaving = [this, fully_data_save, listener](const lt::torrent_status& status) {
        return status.has_metadata && status.state != lt::torrent_status::checking_files &&
               status.state != lt::torrent_status::checking_resume_data &&
               (fully_data_save || m_changes.changed(status)) &&
               !listener->filesMissing(status.handle);
    };
    std::vector<lt::torrent_status> candidates;
    try {
        if (fully_data_save || m_exiting) {
            // One call for all torrents; only those worth a save are copied out. At exit no later
            // update will name a transfer the last status missed: every torrent is read.
            candidates = m_session.get_torrent_status(worthSaving, lt::status_flags_t{});
        } else {
            // Only the torrents whose status changed since the last pass, and those whose resume
            // file is not known, are read: idle seeds cost nothing, however many.
            takeChangedTorrents();
            std::set<lt::torrent_handle> examined;
            examined.swap(m_examined);
            examined.insert(m_changes.unknown().begin(), m_changes.unknown().end());
            for (const lt::torrent_handle& handle : examined) {
                candidates.emplace_back();
                candidates.back().handle = handle;
            }
            m_session.refresh_torrent_status(&candidates, lt::status_flags_t{});
            candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                            [&worthSaving](const lt::torrent_status& status) {
                                                return !status.handle.is_valid() ||
                                                       !worthSaving(status);
                                            }),
                             candidates.end());
        }
    } catch (const std::exception& e) {
        logException(e);
    }
    for (const lt::torrent_status& status : candidates) {
        // On its way out to the trash: its resume file is gone already.
        if (m_trashRemovals.contains(status.handle)) {
            continue;
        }
        const ItemDC item = model->itemById(listener->idFor(status.handle));
        if (item.id() != -1 &&
            (item.status() == ItemDC::eFINISHED || item.status() == ItemDC::ePAUSED) &&
            (!item.statusTime().isValid() || item.statusTime() < m_lastPass)) {
            continue;
        }
        m_changes.saved(status);
        if (std::find(m_queue.begin(), m_queue.end(), status.handle) == m_queue.end()) {
            m_queue.push_back(status.handle);
        }
        ++count;
    }
    if (!m_queue.empty() && !m_spread.isActive()) {
        m_spread.start();
    }
    m_lastPass = start;
    return count;
}

void ResumeDataPasses::requestQueued(size_t most)
{
    for (size_t i = 0; i < most && !m_queue.empty(); ++i) {
        const lt::torrent_handle handle = m_queue.front();
        m_queue.pop_front();
        try {
            if (!handle.is_valid()) {
                continue;
            }
            qDebug() << "Saving fastresume data for "
                     << QString::fromStdString(handle.status(lt::torrent_handle::query_name).name);
            // Counted first: the answer may be in before the call returns.
            m_writer.requested();
            try {
                if (m_exiting) {
                    // libtorrent's resume data leaves out the pieces still being written, and a
                    // torrent seeds once its last piece is checked, before it is written: at exit
                    // the data is asked for once the torrent's writes are done.
                    TorrentsListener::instance()->saveResumeDataOnceWritten(handle);
                } else {
                    handle.save_resume_data();
                }
            } catch (...) {
                m_writer.answeredWithout();
                throw;
            }
        } catch (const std::exception& e) {
            logException(e);
        }
    }
    if (m_queue.empty()) {
        m_spread.stop();
    }
}

void ResumeDataPasses::takeChangedTorrents()
{
    // Of the changed ones, those seen idle with what their resume file holds are left (every
    // torrent reports changes as it starts): were that status older than a transfer, the
    // transfer's own update names them again. Sorted out every second, while the few torrents
    // of the last second's updates are fresh, not at the pass, when thousands would be.
    for (const auto& changed : TorrentsListener::instance()->takeChangedTorrents()) {
        if (changed.second.withPeers || m_changes.differs(changed.first, changed.second.resume)) {
            m_examined.insert(changed.first);
        }
    }
}
