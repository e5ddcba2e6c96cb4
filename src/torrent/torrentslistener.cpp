/*
 * Turns libtorrent alerts into ItemDC updates sent as Qt signals, and keeps per-torrent records
 * that other code polls or drains. prepareSessionParams installs an extension whose two callbacks
 * feed onNewTorrent, which maps each handle to the id carried in its userdata, and
 * holdBeforeNextStep, which must see the metadata, state-change and file-error alerts before
 * handleAlert does, because it records the arrivals and full-disk peers that handleAlert's
 * handlers read later. State is split by lock: handleToId under lock, the downloading, uploading,
 * missing-files, full-disk and save-after-flush records under m_trackingMutex, metadata arrivals
 * under m_arrivalsMutex, and added torrents under m_addedMutex with a wait condition. Poll results
 * enter through reportChangedTorrents and reportTorrentStatus and leave through takeMovement,
 * takeChangedTorrents and downloadingTorrents. Each handler fills only the item fields it changes.
 */
#include "torrent/torrentslistener.h"

#include "common/utilities/utils.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/addtorrentformhelper.h"
#include "torrent/peerreconnect.h"
#include "torrent/resumedatawriter.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentslistenerextension.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

// Without libtorrent's per-torrent statistics alerts: one a second for every running torrent,
// which nothing here reads (state updates and the poll of the downloading torrents replace them).
const lt::alert_category_t kAlertMask =
    lt::alert_category::error | lt::alert_category::storage | lt::alert_category::status;

// Converts a byte rate to KiB/s by dividing by 1024, so 51200 B/s gives 50.0.
float kibPerSecond(int bytesPerSecond)
{
    return float(bytesPerSecond) / 1024.0f;
}

// A torrent counts as complete once it has every wanted piece (finished) or every piece (seeding).
bool isCompleteTorrent(const lt::torrent_status& status)
{
    return status.is_seeding || status.is_finished;
}

// Maps the platform error to its generic condition, so a full disk (ENOSPC) or an exceeded quota
// (EDQUOT) compares the same way on each system. An error of any other category gives false.
bool isOutOfSpace(const lt::error_code& error)
{
    const boost::system::error_condition condition = error.default_error_condition();
    return condition.category() == boost::system::generic_category() &&
           (condition.value() == ENOSPC || condition.value() == EDQUOT);
}

// Any alert but the answers to the polls of a quiet session.
bool isSignOfLife(const lt::alert* alert)
{
    // A state update with no statuses means nothing changed since the last poll, so it does not
    // count as a sign of life; session stats alerts are excluded for the same reason.
    if (const auto* update = lt::alert_cast<lt::state_update_alert>(alert)) {
        return !update->status.empty();
    }
    return alert->type() != lt::session_stats_alert::alert_type;
}

bool isPaused(const lt::torrent_status& status)
{
    return bool(status.flags & lt::torrent_flags::paused);
}

// libtorrent gives the files of a magnet link its own default (4) when the metadata arrives;
// the program's scale starts new files at 2, normal. Priorities the caller chose are kept.
void startAtNormalPriority(const lt::torrent_handle& handle)
{
    std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
    // Only a list in which every file still has the default priority is replaced. [4,4,4] becomes
    // [2,2,2], while [4,0,4] keeps its skipped file and stays as it is. An empty list means there
    // is nothing to set.
    if (priorities.empty() ||
        std::any_of(priorities.begin(), priorities.end(),
                    [](lt::download_priority_t p) { return p != lt::default_priority; })) {
        return;
    }
    std::fill(priorities.begin(), priorities.end(), kNormalFilePriority);
    handle.prioritize_files(priorities);
}

} // namespace

TorrentsListener::TorrentsListener()
{
    // The same vector type is registered under both spellings, so a queued signal declared with
    // either name can carry its value across threads.
    qRegisterMetaType<std::vector<std::uint64_t>>("std::vector<std::uint64_t>");
    qRegisterMetaType<std::vector<std::uint64_t>>("std::vector<boost::uint64_t>");
    qRegisterMetaType<std::vector<lt::tcp::endpoint>>();
    registerItemMetaTypes();
}

// Must run before the session is built from these params. Both callbacks capture this, so the
// listener has to outlive the session that calls them.
void TorrentsListener::prepareSessionParams(lt::session_params& params)
{
    params.settings.set_int(lt::settings_pack::alert_mask, int(kAlertMask));
    params.extensions.push_back(std::make_shared<TorrentsListenerExtension>(
        [this](const lt::torrent_handle& handle, lt::client_data_t userData) {
            onNewTorrent(handle, userData);
        },
        [this](const lt::alert* alert) { holdBeforeNextStep(alert); }));
}

// While watching, connection alerts are added to the mask so peer traffic counts as a sign of
// life. The flag is set before the mask is applied, and handleAlert clears it on the first sign,
// emitting sessionWoke once.
void TorrentsListener::watchForActivity(lt::session& session, bool watch)
{
    m_watchingForActivity = watch;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask,
                 int(watch ? kAlertMask | lt::alert_category::connect : kAlertMask));
    session.apply_settings(std::move(pack));
}

bool TorrentsListener::takeMovement()
{
    // The flag is cleared even when the result is true anyway. Polling should go on while a
    // torrent is still downloading or a seed is still uploading, even without a fresh state
    // update.
    const bool changed = m_changeReported.exchange(false);
    QMutexLocker locker(&m_trackingMutex);
    return changed || !m_downloading.empty() || !m_uploadingSeeds.empty();
}

// Puts the base alert mask back, which drops the connection category, but m_watchingForActivity is
// left as it is.
void TorrentsListener::attachToSession(lt::session& session)
{
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, int(kAlertMask));
    session.apply_settings(std::move(pack));
}

void TorrentsListener::setResumeDataWriter(ResumeDataWriter* writer)
{
    m_resumeDataWriter = writer;
}

int TorrentsListener::idFor(const lt::torrent_handle& handle) const
{
    QReadLocker locker(&lock);
    // Gives -1 for a handle never registered or already removed.
    return handleToId.value(handle, -1);
}

void TorrentsListener::setShowAddTorrentForm(bool show)
{
    showAddTorrentFormOnMetadata = show;
}

void TorrentsListener::onNewTorrent(const lt::torrent_handle& handle, lt::client_data_t userData)
{
    // The id travels as the pointer value of the userdata and is read back through intptr_t;
    // handleAddTorrentAlert decodes the same value.
    const int id = int(reinterpret_cast<intptr_t>(static_cast<void*>(userData)));
    QWriteLocker locker(&lock);
    handleToId.insert(handle, id);
}

QString TorrentsListener::lastListenError() const
{
    QMutexLocker locker(&m_listenErrorMutex);
    return m_lastListenError;
}

void TorrentsListener::clearListenError()
{
    QMutexLocker locker(&m_listenErrorMutex);
    m_lastListenError.clear();
}

bool TorrentsListener::filesMissing(const lt::torrent_handle& handle) const
{
    QMutexLocker locker(&m_trackingMutex);
    return m_filesMissing.count(handle) > 0;
}

ItemDC TorrentsListener::itemFor(const lt::torrent_handle& handle) const
{
    // Only the id is set, -1 for an unknown handle; callers add the fields they report.
    ItemDC item;
    item.setId(idFor(handle));
    return item;
}

void TorrentsListener::handleAlert(const lt::alert* alert)
{
    // The relaxed load keeps the common case cheap. The exchange lets only one alert win when two
    // signs race, so sessionWoke is emitted once per watch.
    if (m_watchingForActivity.load(std::memory_order_relaxed) && isSignOfLife(alert) &&
        m_watchingForActivity.exchange(false)) {
        emit sessionWoke();
    }
    // Any exception thrown while handling one alert is logged and swallowed, so the next alerts
    // are still processed.
    try {
        switch (alert->type()) {
        case lt::save_resume_data_alert::alert_type:
            handler(*static_cast<const lt::save_resume_data_alert*>(alert));
            break;
        case lt::save_resume_data_failed_alert::alert_type:
            handleSaveResumeDataFailedAlert();
            break;
        case lt::storage_moved_alert::alert_type: {
            const auto* moved = static_cast<const lt::storage_moved_alert*>(alert);
            ItemDC item = itemFor(moved->handle);
            item.setTorrentSavePath(QString::fromUtf8(moved->storage_path()));
            emit torrentMoved(item);
            break;
        }
        case lt::storage_moved_failed_alert::alert_type:
            handleStorageMovedFailedAlert(
                *static_cast<const lt::storage_moved_failed_alert*>(alert));
            break;
        case lt::metadata_received_alert::alert_type:
            handleMetadataReceivedAlert(*static_cast<const lt::metadata_received_alert*>(alert));
            break;
        case lt::file_renamed_alert::alert_type:
        // A rename that fails still counts as answered, so the count of pending renames always
        // reaches zero.
        case lt::file_rename_failed_alert::alert_type:
            bidiRenameDone(static_cast<const lt::torrent_alert*>(alert)->handle);
            break;
        case lt::file_error_alert::alert_type:
            handleFileErrorAlert(*static_cast<const lt::file_error_alert*>(alert));
            break;
        case lt::fastresume_rejected_alert::alert_type:
            handleFastresumeRejectedAlert(
                *static_cast<const lt::fastresume_rejected_alert*>(alert));
            break;
        case lt::torrent_paused_alert::alert_type:
            handleTorrentPausedAlert(static_cast<const lt::torrent_alert*>(alert)->handle);
            break;
        case lt::torrent_resumed_alert::alert_type:
            handleTorrentResumedAlert(static_cast<const lt::torrent_alert*>(alert)->handle);
            break;
        case lt::torrent_removed_alert::alert_type:
            handleTorrentRemovedAlert(static_cast<const lt::torrent_alert*>(alert)->handle);
            break;
        case lt::state_changed_alert::alert_type:
            handleStateChangedAlert(*static_cast<const lt::state_changed_alert*>(alert));
            break;
        case lt::cache_flushed_alert::alert_type:
            handleCacheFlushedAlert(static_cast<const lt::torrent_alert*>(alert)->handle);
            break;
        case lt::add_torrent_alert::alert_type:
            handleAddTorrentAlert(*static_cast<const lt::add_torrent_alert*>(alert));
            break;
        case lt::state_update_alert::alert_type:
            reportChangedTorrents(static_cast<const lt::state_update_alert*>(alert)->status);
            break;
        case lt::session_stats_alert::alert_type: {
            const auto* stats = static_cast<const lt::session_stats_alert*>(alert);
            // The counters are copied into a vector of a registered type so the queued signal can
            // carry them; the timestamp is sent as microseconds since its clock's epoch.
            const auto counters = stats->counters();
            std::vector<std::uint64_t> values(counters.begin(), counters.end());
            const qlonglong micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                         stats->timestamp().time_since_epoch())
                                         .count();
            emit sessionStats(micros, values);
            break;
        }
        case lt::listen_failed_alert::alert_type: {
            const auto* failed = static_cast<const lt::listen_failed_alert*>(alert);
            QMutexLocker locker(&m_listenErrorMutex);
            // Only the latest listen failure is kept, replacing any earlier one until
            // clearListenError runs.
            m_lastListenError = QString::fromLocal8Bit(failed->error.message().c_str());
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        qDebug() << "TorrentsListener::handleAlert caught" << e.what();
    }
}

void TorrentsListener::handleAddTorrentAlert(const lt::add_torrent_alert& alert)
{
    AddedTorrent added;
    added.handle = alert.handle;
    added.id = int(reinterpret_cast<intptr_t>(static_cast<void*>(alert.params.userdata)));
    if (alert.error) {
        added.error = QString::fromLocal8Bit(alert.error.message().c_str());
    }
    // torrentsAdded is emitted only when the queue goes from empty to non-empty. Three alerts
    // arriving before a take give one signal and three entries, so the receiver must drain the
    // queue with takeAddedTorrents.
    bool first = false;
    {
        QMutexLocker locker(&m_addedMutex);
        first = m_added.empty();
        m_added.push_back(std::move(added));
        m_addedWaiting.wakeAll();
    }
    if (first) {
        emit torrentsAdded();
    }
}

std::vector<TorrentsListener::AddedTorrent> TorrentsListener::takeAddedTorrents()
{
    QMutexLocker locker(&m_addedMutex);
    std::vector<AddedTorrent> taken;
    // The swap leaves the queue empty, so the next added torrent emits torrentsAdded again.
    taken.swap(m_added);
    return taken;
}

bool TorrentsListener::waitForAddedTorrents(int milliseconds)
{
    QMutexLocker locker(&m_addedMutex);
    // Waits at most the given time, and only when nothing is queued. It returns whether entries
    // are there now without taking them; a timeout or a spurious wake with the queue still empty
    // gives false.
    if (m_added.empty()) {
        m_addedWaiting.wait(&m_addedMutex, QDeadlineTimer(milliseconds));
    }
    return !m_added.empty();
}

void TorrentsListener::holdBeforeNextStep(const lt::alert* alert)
{
    try {
        switch (alert->type()) {
        case lt::metadata_received_alert::alert_type:
            holdForMetadata(static_cast<const lt::metadata_received_alert*>(alert)->handle);
            break;
        case lt::state_changed_alert::alert_type:
            // Its files can be renamed once the torrent leaves fetching its metadata, before it
            // writes anything.
            renameBidiFiles(static_cast<const lt::state_changed_alert*>(alert)->handle);
            break;
        case lt::file_error_alert::alert_type: {
            // Libtorrent stops writing but seeds on, and seeds drop a peer that only seeds: the
            // peers it had are noted while it still has them, to be called again.
            const auto* failed = static_cast<const lt::file_error_alert*>(alert);
            // Only out-of-space errors note peers; handleFileErrorAlert later takes them out of
            // m_peersAtFullDisk.
            if (isOutOfSpace(failed->error)) {
                const lt::torrent_handle handle = failed->handle;
                std::vector<lt::tcp::endpoint> peers = calledPeers(handle);
                QMutexLocker locker(&m_trackingMutex);
                m_peersAtFullDisk[handle] = std::move(peers);
            }
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        qDebug() << "TorrentsListener::holdBeforeNextStep caught" << e.what();
    }
}

void TorrentsListener::handleStorageMovedFailedAlert(const lt::storage_moved_failed_alert& failed)
{
    ItemDC item = itemFor(failed.handle);
    QString reason = QString::fromLocal8Bit(failed.error.message().c_str());
    QString file = QString::fromUtf8(failed.file_path());
    // With an error set, the reason is its message and any path is appended as given. Without one,
    // the path is shortened relative to the current save path: save path /data/dl and file
    // /data/dl/a/b.iso give the file-exists message followed by ": a/b.iso".
    if (!failed.error && !file.isEmpty()) {
        // A same-named file in the target comes without an error of its own, naming the
        // torrent's file where it is now: the clash is that file's place in the target.
        reason = QString::fromStdString(std::make_error_code(std::errc::file_exists).message());
        const QString from = QDir::cleanPath(QString::fromUtf8(
            failed.handle.status(lt::torrent_handle::query_save_path).save_path.c_str()));
        if (file.startsWith(from + QLatin1Char('/'))) {
            file = file.mid(from.size() + 1);
        }
    }
    if (!file.isEmpty()) {
        reason += QStringLiteral(": ") + file;
    }
    qDebug().noquote() << "TorrentsListener: storage move failed:" << reason;
    item.setErrorDescription(reason);
    emit storageMoveFailed(item);
}

void TorrentsListener::holdForMetadata(const lt::torrent_handle& handle)
{
    // Copied first by the caller: a call that posts an alert can move the queue this alert
    // lives in.
    MetadataArrival arrival;
    // An entry is recorded only if the form will be asked or some file needs a new name.
    // renameBidiFiles acts only on such an entry, and only while its renames count is negative.
    arrival.ask = showAddTorrentFormOnMetadata && installedAddTorrentDialog();
    arrival.rename = needsBidiRenames(handle);
    if (!arrival.ask && !arrival.rename) {
        return;
    }
    if (arrival.ask) {
        // Nothing is written into the save folder before the user has chosen it.
        arrival.resumeWhenAccepted = !(handle.flags() & lt::torrent_flags::paused);
        // Only a running torrent is paused and remembered for resuming, together with its peers. A
        // torrent that was already paused stays paused after the form is accepted.
        if (arrival.resumeWhenAccepted) {
            arrival.peers = calledPeers(handle);
            handle.pause();
        }
    }
    QMutexLocker locker(&m_arrivalsMutex);
    m_arrivals[handle] = std::move(arrival);
}

void TorrentsListener::handleMetadataReceivedAlert(const lt::metadata_received_alert& alert)
{
    const lt::torrent_handle handle = alert.handle;
    // Default priorities are replaced before the metadata is reported or the form is shown, so
    // both see normal priorities.
    startAtNormalPriority(handle);
    QMutexLocker locker(&m_arrivalsMutex);
    const auto arrival = m_arrivals.find(handle);
    // With no entry, or no question to ask, the metadata is reported at once; any entry kept for
    // renames stays. The lock is released before calling out, so handlers and the form never run
    // under m_arrivalsMutex.
    if (arrival == m_arrivals.end() || !arrival->second.ask) {
        locker.unlock();
        handleItemMetadata(handle);
    } else if (!arrival->second.rename) {
        const MetadataArrival asked = std::move(arrival->second);
        m_arrivals.erase(arrival);
        locker.unlock();
        showAddTorrentFormLater(handle, asked.resumeWhenAccepted, asked.peers);
    }
    // Else the question shows the files as they will be called, once libtorrent has renamed
    // them (its metadata is not to be read while it does).
}

void TorrentsListener::handleFileErrorAlert(const lt::file_error_alert& failed)
{
    // The item is put in error for every file error; only the out-of-space case leads to a retry
    // below.
    ItemDC item = itemFor(failed.handle);
    item.setStatus(ItemDC::eERROR);
    item.setErrorDescription(QString::fromLocal8Bit(failed.error.message().c_str()));
    emit statusChange(item);
    // A full disk is often freed by the user: the torrent is tried again, with the peers it had
    // as the error came.
    if (isOutOfSpace(failed.error)) {
        std::vector<lt::tcp::endpoint> peers;
        {
            QMutexLocker locker(&m_trackingMutex);
            // The noted peers are taken and erased, so a later error does not reuse them; if none
            // were noted, the list sent is empty.
            const auto noted = m_peersAtFullDisk.find(failed.handle);
            if (noted != m_peersAtFullDisk.end()) {
                peers = std::move(noted->second);
                m_peersAtFullDisk.erase(noted);
            }
        }
        // outOfSpace is sent only for a torrent that still has an id.
        if (item.id() != -1) {
            emit outOfSpace(item.id(), peers);
        }
    }
}

void TorrentsListener::handleFastresumeRejectedAlert(const lt::fastresume_rejected_alert& alert)
{
    // The resume data names pieces of a file that is not there. When the file itself is gone (a
    // drive not mounted, a folder removed), checking would find nothing and the torrent would
    // fetch everything again, into a folder that is not there: it is stopped and shown in error
    // instead, once, and its resume file is kept for the files to come back. A file that is
    // there but differs is checked, as libtorrent does.
    const QString file = QString::fromUtf8(alert.file_path());
    // With no path named, or a file that exists, libtorrent's usual recheck goes ahead untouched.
    if (file.isEmpty() || QFileInfo::exists(file)) {
        return;
    }
    const lt::torrent_handle handle = alert.handle;
    {
        QMutexLocker locker(&m_trackingMutex);
        // A second rejection for the same torrent finds it already marked and stops here, so the
        // error is shown once.
        if (!m_filesMissing.insert(handle).second) {
            return;
        }
        // Dropping it from both polling sets keeps takeMovement and downloadingTorrents from
        // treating it as active.
        m_downloading.erase(handle);
        m_uploadingSeeds.erase(handle);
    }
    // Stopped now, and again by libtorrent itself should anything start it before this takes
    // effect: once checked, as it is about to fetch.
    handle.set_flags(lt::torrent_flags::stop_when_ready);
    handle.pause();
    ItemDC item = itemFor(handle);
    item.setStatus(ItemDC::eERROR);
    item.setErrorDescription(
        QString::fromStdString(
            std::make_error_code(std::errc::no_such_file_or_directory).message()) +
        QStringLiteral(": ") + file);
    qDebug().noquote() << "TorrentsListener: the files of"
                       << QString::fromUtf8(alert.torrent_name())
                       << "are gone:" << item.errorDescription();
    emit statusChange(item);
}

void TorrentsListener::handleTorrentPausedAlert(const lt::torrent_handle& handle)
{
    // Updates the downloading set first; being paused, the torrent always leaves it. A complete
    // torrent shows finished when paused, any other shows paused.
    const lt::torrent_status status = handle.status({});
    trackDownloading(status);
    forgetSeed(handle);
    if (filesMissing(handle)) {
        return; // it stays in its error
    }
    ItemDC item = itemFor(handle);
    item.setStatus(isCompleteTorrent(status) ? ItemDC::eFINISHED : ItemDC::ePAUSED);
    emit speedChange(item);
    emit uploadSpeedChange(item);
    emit statusChange(item);
}

void TorrentsListener::handleTorrentResumedAlert(const lt::torrent_handle& handle)
{
    // Being resumed by libtorrent alone is not enough: it is paused again until the files-missing
    // mark is cleared on removal.
    if (filesMissing(handle)) {
        // Only a new start from its files (the user continuing it) takes it out of its error.
        handle.pause();
        return;
    }
    const lt::torrent_status status = handle.status({});
    trackDownloading(status);
    // Only a complete torrent gets a status here; a downloading one is shown by the next poll.
    if (isCompleteTorrent(status)) {
        ItemDC item = itemFor(handle);
        item.setStatus(ItemDC::eSEEDING);
        emit statusChange(item);
    }
}

void TorrentsListener::handleTorrentRemovedAlert(const lt::torrent_handle& handle)
{
    {
        QMutexLocker tracking(&m_trackingMutex);
        m_downloading.erase(handle);
        m_uploadingSeeds.erase(handle);
        m_filesMissing.erase(handle);
        m_peersAtFullDisk.erase(handle);
        // A flush still waited on will never be answered for a removed torrent, so the writer is
        // told its resume data will not come.
        if (m_saveOnceWritten.erase(handle)) {
            handleSaveResumeDataFailedAlert(); // its answer is not to come
        }
    }
    {
        QMutexLocker arrivals(&m_arrivalsMutex);
        m_arrivals.erase(handle);
    }
    // The id is dropped last, after every record keyed by the handle, so any idFor made while the
    // records are cleared still finds the id.
    QWriteLocker locker(&lock);
    handleToId.remove(handle);
}

void TorrentsListener::handleStateChangedAlert(const lt::state_changed_alert& changed)
{
    const lt::torrent_handle handle = changed.handle;
    const lt::torrent_status::state_t state = changed.state;
    {
        // No file needed a new name after all: its question need not wait.
        QMutexLocker locker(&m_arrivalsMutex);
        const auto arrival = m_arrivals.find(handle);
        // An entry with zero renames has no rename answer to wait for, so the form it holds is
        // released now.
        if (arrival != m_arrivals.end() && arrival->second.renames == 0) {
            bidiRenamesDone(arrival, locker);
        }
    }
    if (state == lt::torrent_status::finished) {
        // Accurate counters make the final size shown exact. A paused finished torrent shows
        // finished, while a running one shows seeding.
        const lt::torrent_status status =
            handle.status(lt::torrent_handle::query_accurate_download_counters);
        trackDownloading(handle, state, isPaused(status));
        ItemDC item = itemFor(handle);
        item.setStatus(status.flags & lt::torrent_flags::paused ? ItemDC::eFINISHED
                                                                : ItemDC::eSEEDING);
        item.setSizeCurrDownl(status.total_wanted_done);
        item.setSize(status.total_wanted);
        item.setDownloadType(DownloadType::TorrentFile);
        emit sizeCurrDownlChange(item);
        emit speedChange(item);
        emit statusChange(item);
        emit signalTryNewtask();
    } else if (state == lt::torrent_status::seeding) {
        const lt::torrent_status status = handle.status({});
        trackDownloading(handle, state, isPaused(status));
        if (!(status.flags & lt::torrent_flags::paused)) {
            ItemDC item = itemFor(handle);
            item.setStatus(ItemDC::eSEEDING);
            emit statusChange(item);
            emit signalTryNewtask();
        }
    } else {
        // Checked, or given files to fetch again. The torrent's own status still has the state
        // it leaves.
        trackDownloading(handle, state, isPaused(handle.status({})));
    }
}

void TorrentsListener::saveResumeDataOnceWritten(const lt::torrent_handle& handle)
{
    {
        QMutexLocker locker(&m_trackingMutex);
        // The mark is set before the flush is requested; in the other order the flushed alert
        // could arrive first and the save would be skipped.
        m_saveOnceWritten.insert(handle);
    }
    // Its cache-flushed alert comes once the writes queued before are done.
    handle.flush_cache();
}

void TorrentsListener::handleCacheFlushedAlert(const lt::torrent_handle& handle)
{
    bool save = false;
    {
        QMutexLocker locker(&m_trackingMutex);
        // Every flush emits filesReleased for a known id, but only a marked torrent has its resume
        // data requested; the mark is cleared so one flush gives one save.
        save = m_saveOnceWritten.erase(handle) > 0;
    }
    if (save) {
        try {
            // If the request throws, the writer is told no answer will come, so it does not wait
            // for one.
            handle.save_resume_data();
        } catch (const std::exception& e) {
            handleSaveResumeDataFailedAlert();
            qDebug() << "TorrentsListener: no resume data for a torrent gone:" << e.what();
        }
    }
    const int id = idFor(handle);
    if (id != -1) {
        emit filesReleased(id);
    }
}

void TorrentsListener::handleSaveResumeDataFailedAlert()
{
    // Without a writer set, a failure is ignored.
    if (ResumeDataWriter* writer = m_resumeDataWriter) {
        writer->answeredWithout();
    }
}

bool TorrentsListener::needsBidiRenames(const lt::torrent_handle& handle) const
{
    const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
    // A torrent without metadata yet needs no renames.
    return info && !bidiFreeFilePaths(info->files()).empty();
}

void TorrentsListener::renameBidiFiles(const lt::torrent_handle& handle)
{
    QMutexLocker locker(&m_arrivalsMutex);
    const auto waiting = m_arrivals.find(handle);
    // The renames run once per arrival: a negative count means not started, and afterwards the
    // count holds how many answers are still due.
    if (waiting == m_arrivals.end() || !waiting->second.rename || waiting->second.renames >= 0) {
        return;
    }
    const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
    const auto renamed = info ? bidiFreeFilePaths(info->files())
                              : std::vector<std::pair<lt::file_index_t, std::string>>();
    // The count is set before any rename is issued, so each renamed or failed alert can count
    // down. For three files, renames is 3 and the third answer releases the form; with no metadata
    // it is 0, which handleStateChangedAlert releases.
    waiting->second.renames = int(renamed.size());
    for (const auto& file : renamed) {
        handle.rename_file(file.first, file.second);
    }
}

void TorrentsListener::bidiRenameDone(const lt::torrent_handle& handle)
{
    QMutexLocker locker(&m_arrivalsMutex);
    const auto waiting = m_arrivals.find(handle);
    // Answers to renames this code did not count, such as later renames of the user, find no entry
    // or a count that is not positive, and are ignored.
    if (waiting != m_arrivals.end() && waiting->second.renames > 0 &&
        --waiting->second.renames == 0) {
        bidiRenamesDone(waiting, locker);
    }
}

void TorrentsListener::bidiRenamesDone(std::map<lt::torrent_handle, MetadataArrival>::iterator done,
                                       QMutexLocker& locker)
{
    const lt::torrent_handle handle = done->first;
    // The entry is moved out and erased, and the lock is released before the form is shown. An
    // arrival kept only for renames is simply dropped.
    const MetadataArrival arrival = std::move(done->second);
    m_arrivals.erase(done);
    locker.unlock();
    if (arrival.ask) {
        showAddTorrentFormLater(handle, arrival.resumeWhenAccepted, arrival.peers);
    }
}

void TorrentsListener::trackDownloading(const lt::torrent_status& status)
{
    trackDownloading(status.handle, status.state, isPaused(status));
}

void TorrentsListener::trackDownloading(const lt::torrent_handle& handle,
                                        lt::torrent_status::state_t state, bool paused)
{
    // Running and fetching data or metadata counts as downloading; checking, finished, seeding or
    // paused does not. For example, checking_files removes the handle.
    const bool downloading = !paused && (state == lt::torrent_status::downloading ||
                                         state == lt::torrent_status::downloading_metadata);
    QMutexLocker locker(&m_trackingMutex);
    // One whose files are gone is stopped, whatever state its last check left.
    if (downloading && !m_filesMissing.count(handle)) {
        m_downloading.insert(handle);
    } else {
        m_downloading.erase(handle);
    }
}

std::vector<lt::torrent_handle> TorrentsListener::downloadingTorrents() const
{
    QMutexLocker locker(&m_trackingMutex);
    // A copy is returned so the caller can iterate without holding the mutex.
    return std::vector<lt::torrent_handle>(m_downloading.begin(), m_downloading.end());
}

void TorrentsListener::forgetSeed(const lt::torrent_handle& handle)
{
    QMutexLocker locker(&m_trackingMutex);
    m_uploadingSeeds.erase(handle);
}

void TorrentsListener::reportSeed(const lt::torrent_status& status)
{
    {
        QMutexLocker locker(&m_trackingMutex);
        // A seed stays in the uploading set only while its upload rate is above zero; it is still
        // reported as seeding either way.
        if (status.upload_payload_rate > 0) {
            m_uploadingSeeds.insert(status.handle);
        } else {
            m_uploadingSeeds.erase(status.handle);
        }
    }
    ItemDC item = itemFor(status.handle);
    item.setUploadSpeed(kibPerSecond(status.upload_payload_rate));
    item.setStatus(ItemDC::eSEEDING);
    emit speedChange(item);
    emit statusChange(item);
}

TorrentsListener::ChangedTorrents TorrentsListener::takeChangedTorrents()
{
    ChangedTorrents taken;
    QMutexLocker locker(&m_trackingMutex);
    // The swap hands over everything noted since the last take and leaves the record empty.
    taken.swap(m_changedSinceTaken);
    return taken;
}

void TorrentsListener::noteChanged(const std::vector<lt::torrent_status>& statuses)
{
    QMutexLocker locker(&m_trackingMutex);
    for (const lt::torrent_status& status : statuses) {
        // A later status for the same handle replaces the earlier one. A torrent is marked active
        // when it has peers or any payload rate.
        m_changedSinceTaken[status.handle] = {
            ResumeValues::of(status), status.num_peers > 0 || status.upload_payload_rate > 0 ||
                                          status.download_payload_rate > 0};
    }
}

void TorrentsListener::reportChangedTorrents(const std::vector<lt::torrent_status>& statuses)
{
    if (!statuses.empty()) {
        // Only a non-empty update counts as movement for takeMovement.
        m_changeReported = true;
    }
    noteChanged(statuses);
    std::set<lt::torrent_handle> reported;
    for (const lt::torrent_status& status : statuses) {
        reported.insert(status.handle);
        trackDownloading(status);
        const bool complete = status.state == lt::torrent_status::finished ||
                              status.state == lt::torrent_status::seeding;
        if (complete && !isPaused(status)) {
            reportSeed(status);
        } else {
            // A paused torrent's state and zero rates came with its paused alert.
            forgetSeed(status.handle);
        }
    }
    // A seed whose upload slowed to a trickle is no longer marked changed: read its last rate.
    std::vector<lt::torrent_handle> quiet;
    {
        QMutexLocker locker(&m_trackingMutex);
        // Each seed marked uploading but missing from this update is taken out and read again. For
        // example, a seed that uploaded 10 KiB/s in the last update and reads 0 now stays out of
        // the set and is shown at 0; one still uploading goes back in through reportSeed.
        for (auto it = m_uploadingSeeds.begin(); it != m_uploadingSeeds.end();) {
            if (reported.count(*it)) {
                ++it;
            } else {
                quiet.push_back(*it);
                it = m_uploadingSeeds.erase(it);
            }
        }
    }
    for (const lt::torrent_handle& handle : quiet) {
        // A removed torrent's handle is no longer valid and is skipped.
        if (!handle.is_valid()) {
            continue;
        }
        const lt::torrent_status status = handle.status({});
        noteChanged({status});
        if (isCompleteTorrent(status) && !isPaused(status)) {
            reportSeed(status);
        }
    }
}

void TorrentsListener::reportTorrentStatus(const std::vector<lt::torrent_status>& statuses)
{
    // Payload counters of this report, the next one's yardstick; torrents that are gone, or
    // paused, drop out with it.
    QMap<lt::torrent_handle, std::int64_t> payloadNow;
    bool downloading = false;
    noteChanged(statuses);
    for (const lt::torrent_status& status : statuses) {
        // A paused torrent reports no transfer: its state is what it was when paused.
        if (status.flags & lt::torrent_flags::paused) {
            continue;
        }
        // A torrent paused in the last report has no entry, so the first report after it resumes
        // judges it by its peers and rate alone.
        const auto previous = m_payloadAtLastReport.constFind(status.handle);
        payloadNow.insert(status.handle, status.total_payload_download);
        ItemDC item = itemFor(status.handle);
        if (status.state == lt::torrent_status::downloading) {
            // libtorrent's rate is a five-second average that takes a minute to reach 0 once
            // the peers are gone: a torrent that received nothing since the last report and has
            // no peer left is stalled now.
            const bool received = previous != m_payloadAtLastReport.constEnd() &&
                                  status.total_payload_download > previous.value();
            // For example, the same 1000 bytes as the previous report, 0 peers and a rate of 3000
            // B/s give stalled at 0 KiB/s; any rise in bytes counts as moving whatever the peers.
            const bool moving =
                received || (status.num_peers > 0 && status.download_payload_rate > 0);
            item.setSizeCurrDownl(status.total_wanted_done);
            item.setSize(status.total_wanted);
            item.setDownloadSpeed(moving ? kibPerSecond(status.download_payload_rate) : 0);
            item.setUploadSpeed(kibPerSecond(status.upload_payload_rate));
            item.setStatus(moving ? ItemDC::eDOWNLOADING : ItemDC::eSTALLED);
            emit statusChange(item);
            emit speedChange(item);
            emit sizeCurrDownlChange(item);
            downloading = true;
        } else if (status.state == lt::torrent_status::downloading_metadata &&
                   status.num_peers == 0) {
            // A magnet link nobody answers holds its place only as long as a stalled torrent.
            item.setStatus(ItemDC::eSTALLED);
            emit statusChange(item);
            downloading = true;
        } else if (status.state == lt::torrent_status::finished ||
                   status.state == lt::torrent_status::seeding) {
            // Running and complete is seeding, whatever an earlier report said.
            item.setUploadSpeed(kibPerSecond(status.upload_payload_rate));
            item.setStatus(ItemDC::eSEEDING);
            emit speedChange(item);
            emit statusChange(item);
        }
    }
    // Replacing the whole map drops torrents that were paused or missing from this report.
    m_payloadAtLastReport = std::move(payloadNow);
    if (downloading) {
        emit signalTryNewtask();
    }
}

void TorrentsListener::handler(const lt::save_resume_data_alert& alert)
{
    ResumeDataWriter* writer = m_resumeDataWriter;
    if (!writer) {
        return;
    }
    try {
        std::vector<char> buffer;
        // An invalid handle or empty resume data is answered without data, so the writer never
        // waits on this alert.
        if (alert.handle.is_valid()) {
            buffer = lt::write_resume_data_buf(alert.params);
        }
        if (buffer.empty()) {
            writer->answeredWithout();
            return;
        }
        // The file is named after the info-hash in hex, so the same torrent always writes over the
        // same resume file.
        const QString path = torrentsFolder() +
                             infoHashToHex(torrentInfoHash(alert.params.info_hashes)) +
                             QStringLiteral(".fastresume");
        writer->answered(alert.handle, path, std::move(buffer),
                         QString::fromUtf8(alert.torrent_name()));
    } catch (const std::exception& e) {
        writer->answeredWithout();
        qDebug() << "void TorrentsListener::handler(const libtorrent::save_resume_data_alert&)"
                 << " caught " << e.what();
    }
}

void TorrentsListener::handleItemMetadata(const lt::torrent_handle& handle)
{
    try {
        // The item carries the wanted size, the display name and the save path. The .torrent file
        // is written only after the signal is emitted, and any exception is logged.
        const lt::torrent_status status = handle.status(lt::torrent_handle::query_save_path);
        const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
        ItemDC item = itemFor(handle);
        item.setSize(status.total_wanted);
        if (info) {
            // As its files on disk, renamed without them.
            item.setDownloadedFileName(
                utilities::withoutBidiControls(QString::fromStdString(info->name())));
        }
        item.setSource(QStringLiteral("Torrent"));
        item.setTorrentSavePath(QString::fromStdString(status.save_path));
        emit itemMetadataReceived(item);
        saveTorrentFile(handle);
    } catch (const std::exception& e) {
        qDebug() << "TorrentsListener::handleItemMetadata"
                 << "exception: " << e.what();
    }
}

void TorrentsListener::saveTorrentFile(const lt::torrent_handle& handle)
{
    if (!handle.is_valid()) {
        return;
    }
    const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
    if (!info) {
        return;
    }
    // The info dictionary as received, byte for byte, so the file has the same info-hash.
    const lt::span<const char> infoSection = info->info_section();
    // The dictionary is bencoded by hand with its keys in sorted order, announce before info. A
    // 10-byte url gives "8:announce10:" followed by the url, and only the first tracker is kept.
    QByteArray bytes("d");
    const std::vector<lt::announce_entry> trackers = handle.trackers();
    if (!trackers.empty()) {
        const QByteArray url = QByteArray::fromStdString(trackers.front().url);
        bytes += "8:announce" + QByteArray::number(url.size()) + ':' + url;
    }
    bytes += "4:info";
    bytes.append(infoSection.data(), int(infoSection.size()));
    bytes += 'e';
    const QString path =
        torrentsFolder() + infoHashToHex(torrentInfoHash(info->info_hashes())) + ".torrent";
    // Written under the same hex info-hash name as the resume file, with a .torrent suffix.
    writeFileAtomically(path, bytes.constData(), bytes.size());
}

void TorrentsListener::showAddTorrentFormLater(const lt::torrent_handle& handle,
                                               bool resumeWhenAccepted,
                                               const std::vector<lt::tcp::endpoint>& peers)
{
    auto* helper = new AddTorrentFormHelper(this, handle, resumeWhenAccepted, peers);
    // The call is posted to the helper's event loop, so this returns at once and the form does not
    // open while the alert is still being handled.
    QMetaObject::invokeMethod(helper, "slotNoParams", Qt::QueuedConnection);
}
