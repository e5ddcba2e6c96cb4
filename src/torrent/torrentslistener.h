#pragma once

#include "downloads/itemdc.h"
#include "downloads/singleton.h"
#include "torrent/resumechanges.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QWaitCondition>

#include <libtorrent/alert.hpp>
#include <libtorrent/client_data.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class ResumeDataWriter;

namespace libtorrent {
class session;
struct session_params;
struct save_resume_data_alert;
struct add_torrent_alert;
struct fastresume_rejected_alert;
struct file_error_alert;
struct metadata_received_alert;
struct state_changed_alert;
struct storage_moved_failed_alert;
struct torrent_alert;
} // namespace libtorrent

// Turns libtorrent's alerts into item updates. The alerts are handled on the session's alert
// thread (AlertThread), one at a time and in the order posted; every receiver of the signals
// lives on the GUI thread, so every signal arrives queued. Resume data goes to the resume-data
// writer, which puts it on disk on a thread of its own.
//
// Three alerts are also looked at on libtorrent's network thread as they are posted, because
// what they call for must come before libtorrent's next step (holdBeforeNextStep): a magnet whose
// metadata arrives while its question is due is stopped before it can write into a folder the
// user has not chosen yet, a magnet's files are renamed without bidirectional controls before
// anything is written under their names, and a torrent whose disk is full has its peers noted
// before they drop it. Nothing else runs there.
class TorrentsListener : public QObject, public Singleton<TorrentsListener>
{
    Q_OBJECT

    friend class Singleton<TorrentsListener>;

public:
    // Adds the listener's plugin and alert mask to the parameters the session is built from, so
    // no alert of its construction is missed.
    void prepareSessionParams(lt::session_params& params);
    void attachToSession(lt::session& session);
    // Where resume data goes from now on; null once the session is going.
    void setResumeDataWriter(ResumeDataWriter* writer);
    int idFor(const lt::torrent_handle& handle) const;
    void setShowAddTorrentForm(bool show);
    void onNewTorrent(const lt::torrent_handle& handle, lt::client_data_t userData);

    // The alert thread's dispatch.
    void handleAlert(const lt::alert* alert);
    // On libtorrent's network thread, as the alert is posted.
    void holdBeforeNextStep(const lt::alert* alert);
    void handler(const lt::save_resume_data_alert& alert);
    void handleItemMetadata(const lt::torrent_handle& handle);
    void saveTorrentFile(const lt::torrent_handle& handle);
    // The torrent was paused for the question; it runs again, calling `peers`, when the user
    // accepts.
    void showAddTorrentFormLater(const lt::torrent_handle& handle, bool resumeWhenAccepted,
                                 const std::vector<lt::tcp::endpoint>& peers);
    // The running torrents that are not complete: their progress, speeds and state are read
    // every second, since libtorrent marks changed neither a torrent whose peers went away
    // (it would keep showing its last rate) nor the passing of a stalled torrent's time.
    std::vector<lt::torrent_handle> downloadingTorrents() const;
    // Their statuses, every second (GUI thread).
    void reportTorrentStatus(const std::vector<lt::torrent_status>& statuses);
    // The torrents libtorrent marked changed since its last state update (network thread): the
    // complete ones are reported from here, and any torrent that started downloading again is
    // read from now on.
    void reportChangedTorrents(const std::vector<lt::torrent_status>& statuses);

    // What the last status of a torrent showed: what resume data holds, and whether it had peers
    // or a transfer, which may have moved those values since.
    struct SeenStatus
    {
        ResumeValues resume;
        bool withPeers = false;
    };
    // The torrents whose status changed since the last call (state updates, and the poll of the
    // downloading ones), each as it was seen last: a resume-data pass need look at no other it
    // knows, nor at those seen idle with what their resume file holds (every torrent reports
    // changes as it starts).
    using ChangedTorrents = std::unordered_map<lt::torrent_handle, SeenStatus>;
    ChangedTorrents takeChangedTorrents();

    // A torrent the session took (or refused), as its add_torrent_alert told; taken by the torrent
    // manager on the GUI thread, many at a time.
    struct AddedTorrent
    {
        lt::torrent_handle handle;
        int id = -1;
        QString error; // empty when it was added
    };
    void handleAddTorrentAlert(const lt::add_torrent_alert& alert);
    std::vector<AddedTorrent> takeAddedTorrents();
    // Returns when added torrents wait to be taken, or after `milliseconds`.
    bool waitForAddedTorrents(int milliseconds);

    // While `watch` holds, the session also tells of each peer that connects, and the first alert
    // that is not the answer to a poll (an empty state update, the session's figures) is told
    // by sessionWoke(), once.
    void watchForActivity(lt::session& session, bool watch);
    // Whether anything moved since the last call: a torrent libtorrent marked changed, one
    // downloading, a seed uploading.
    bool takeMovement();

    // The text of the last listen failure since clearListenError().
    QString lastListenError() const;
    void clearListenError();

    // Asks for the torrent's resume data once libtorrent has written what it downloaded so far
    // (at exit). The request is to be counted already.
    void saveResumeDataOnceWritten(const lt::torrent_handle& handle);

    // Whether the torrent's resume data was refused because its files are gone (a drive not
    // mounted, a folder removed): it is stopped, shown in error, and its resume file is kept as
    // it is, for the files to come back. Any thread.
    bool filesMissing(const lt::torrent_handle& handle) const;

signals:
    void statusChange(ItemDC a_item);
    void sizeCurrDownlChange(ItemDC a_item);
    void sizeChange(ItemDC a_item);
    void speedChange(ItemDC a_item);
    void uploadSpeedChange(ItemDC a_item);
    void itemMetadataReceived(ItemDC item);
    void torrentMoved(ItemDC item);
    // A storage move failed; the item's errorDescription says why.
    void storageMoveFailed(ItemDC item);
    void signalTryNewtask();
    // The torrent of download `id` could not write for want of space (or quota); `peers`, those
    // it had called, to be called again when it is tried again.
    void outOfSpace(int id, std::vector<lt::tcp::endpoint> peers);
    // libtorrent has closed the files of the torrent of download `id` (after a flush).
    void filesReleased(int id);
    // Files a removal was to take and left on disk, as the lines of the notice that names them
    // ("<path>: <why>"); emitted on the GUI thread, once for the torrents removed together.
    void filesKept(const QStringList& lines);
    void sessionStats(qlonglong unixTime, std::vector<std::uint64_t> stats);
    // From the alert thread, while watching for activity.
    void sessionWoke();
    // Added torrents wait to be taken where none did (emitted on the thread that handles alerts).
    void torrentsAdded();

private:
    TorrentsListener();
    ~TorrentsListener() override = default;

    ItemDC itemFor(const lt::torrent_handle& handle) const;

    void handleStorageMovedFailedAlert(const lt::storage_moved_failed_alert& alert);
    void handleMetadataReceivedAlert(const lt::metadata_received_alert& alert);
    void handleFileErrorAlert(const lt::file_error_alert& alert);
    void handleTorrentPausedAlert(const lt::torrent_handle& handle);
    void handleTorrentResumedAlert(const lt::torrent_handle& handle);
    void handleTorrentRemovedAlert(const lt::torrent_handle& handle);
    void handleStateChangedAlert(const lt::state_changed_alert& alert);
    void handleFastresumeRejectedAlert(const lt::fastresume_rejected_alert& alert);
    void handleCacheFlushedAlert(const lt::torrent_handle& handle);
    void handleSaveResumeDataFailedAlert();

    // What a magnet's arriving metadata calls for, decided on the network thread as it arrives.
    // Its files are renamed without bidirectional controls, as those of a torrent file are when
    // it is read, once libtorrent has made the torrent's storage: when it leaves fetching its
    // metadata. Its add-torrent question, if any, waits for the renames.
    struct MetadataArrival
    {
        bool ask = false;
        bool resumeWhenAccepted = false;
        std::vector<lt::tcp::endpoint> peers;
        bool rename = false;
        int renames = -1; // still to be reported; -1 before they were asked for
    };
    void holdForMetadata(const lt::torrent_handle& handle);
    bool needsBidiRenames(const lt::torrent_handle& handle) const;
    void renameBidiFiles(const lt::torrent_handle& handle);
    void bidiRenameDone(const lt::torrent_handle& handle);
    // Under m_arrivalsMutex; unlocks it to ask.
    void bidiRenamesDone(std::map<lt::torrent_handle, MetadataArrival>::iterator done,
                         QMutexLocker& locker);
    // Whether the torrent is one of those read every second.
    void trackDownloading(const lt::torrent_status& status);
    void trackDownloading(const lt::torrent_handle& handle, lt::torrent_status::state_t state,
                          bool paused);
    void reportSeed(const lt::torrent_status& status);
    void forgetSeed(const lt::torrent_handle& handle);
    void noteChanged(const std::vector<lt::torrent_status>& statuses);

    QMap<lt::torrent_handle, int> handleToId;
    mutable QReadWriteLock lock;
    std::atomic<bool> showAddTorrentFormOnMetadata{false};
    std::atomic<bool> m_watchingForActivity{false};
    std::atomic<bool> m_changeReported{false};
    mutable QMutex m_listenErrorMutex;
    QString m_lastListenError;
    QMap<lt::torrent_handle, std::int64_t> m_payloadAtLastReport;
    // Guards the sets and the map below; held for nothing but their own reads and writes.
    mutable QMutex m_trackingMutex;
    std::set<lt::torrent_handle> m_downloading;
    // Seeds last reported with an upload rate: libtorrent stops marking them changed before
    // that rate reaches 0.
    std::set<lt::torrent_handle> m_uploadingSeeds;
    ChangedTorrents m_changedSinceTaken;
    std::set<lt::torrent_handle> m_filesMissing;
    std::set<lt::torrent_handle> m_saveOnceWritten;
    // The peers of a torrent as its disk filled up, noted on the network thread.
    std::map<lt::torrent_handle, std::vector<lt::tcp::endpoint>> m_peersAtFullDisk;
    // The magnets whose metadata arrived and is not taken yet; the network thread writes it too.
    mutable QMutex m_arrivalsMutex;
    std::map<lt::torrent_handle, MetadataArrival> m_arrivals;
    std::atomic<ResumeDataWriter*> m_resumeDataWriter{nullptr};
    QMutex m_addedMutex;
    QWaitCondition m_addedWaiting;
    std::vector<AddedTorrent> m_added;
};

Q_DECLARE_METATYPE(std::vector<lt::tcp::endpoint>)
