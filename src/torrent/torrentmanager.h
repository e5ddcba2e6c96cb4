#pragma once

#include "downloads/downloadtype.h"
#include "torrent/savefolderrecord.h"
#include "torrent/storedtorrentreader.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <memory>
#include <vector>

class AlertThread;
class OutOfSpaceRetries;
class ResumeDataPasses;
class ResumeDataWriter;
class SessionCadence;
class TrashRemovals;

// The one owner of the libtorrent session, created on first use on the GUI thread and deleted at
// exit (destroyInstance). Every other part of the program reaches torrents through it, by the
// download id that is also each torrent's user data. GUI thread only.
//
// Alerts are taken off libtorrent's queue by the alert thread, which hands them to the torrents
// listener; the resume-data passes ask for the resume data worth a save, which goes to disk
// through the resume-data writer. At exit the manager waits until every resume file asked for is
// written (a bounded time), then ends both before the session. The session's settings packs, the
// removals to the trash, the retries of torrents out of space and the trackers of a torrent the
// user adds again are classes of their own.
//
// The stored list's torrents are re-added at start-up in the background (StoredTorrentReader,
// then the session's add_torrent_alert), so the window shows and takes input while the session
// takes them. Until the session has a stored torrent, its add is pending: pausing, resuming and
// removing it are done once it is there, handleFor() waits for it, and the exit waits for every
// torrent that was handed to the session, so what it saves covers them all.

class TorrentManager : public QObject
{
    Q_OBJECT

public:
    static TorrentManager* instance();
    static bool isSessionCreated();
    static void destroyInstance();

    // Settings applied over the program's own in the first settings pack of the next session
    // (tests: loopback only, no DHT, LSD, UPnP or NAT-PMP).
    static void setSessionSettingsOverride(std::function<void(lt::settings_pack&)> apply);
    // Runs before each torrent the user adds, ahead of any question about it: the program asks
    // for its firewall entry there. Nothing runs while it is unset.
    static void setBeforeUserAdd(std::function<void()> check);

    ~TorrentManager() override;

    void saveState();
    void listenOnPorts(int first, int last);
    quint16 listenPort() const;
    // Whether the session has a listen socket open; listenPort means nothing while it has not.
    bool isListening() const;
    // The port of the session's own listen socket, 0 when not known. libtorrent reports 0 as its
    // listen port while a SOCKS5 proxy carries the peer connections; a one-port request that
    // succeeded can only have bound that port.
    quint16 localListenPort() const;
    void setUploadRateLimit(int bytesPerSecond);
    void setDownloadRateLimit(int bytesPerSecond);
    void applyProxy();

    // An empty handle when nothing was added; `refusal`, when given, then receives why for a
    // link or file that cannot be added (translated), and stays untouched for a duplicate or a
    // refused add-torrent dialog.
    lt::torrent_handle addTorrent(const QString& link, int id, bool interactive,
                                  const QString& savePath,
                                  const std::vector<lt::download_priority_t>* priorities,
                                  QString* refusal = nullptr);
    // Re-adds the stored list's torrents (see the class comment); the list learns of each one
    // the session could not take from storedTorrentNotAdded.
    void addStoredTorrents(std::vector<StoredTorrentRequest> torrents);
    // Whether the stored torrent of download `id` is still on its way into the session.
    bool isAddPending(int id) const;

    bool resumeTorrent(int id);
    bool readdTorrent(int id);
    // For a stored torrent still on its way into the session, waits for it (a few seconds at
    // most).
    lt::torrent_handle handleFor(int id) const;

    // Whether the save folder is known to have held no entry called `topLevelName` when the user
    // added the torrent, so that refusing or cancelling it deletes only what the torrent itself
    // created. False when nothing is known (a torrent from before such records were kept).
    bool knownNewSinceAdd(int id, const QString& topLevelName) const;

    // Whether deleting the torrent's content removes only what it downloaded: the user added it
    // (in this run or an earlier one) and its content was not in the save folder before.
    bool ownsTorrentData(int id) const;

    // Starts moving the torrent's files into the absolute folder `target`, never over files
    // already there (the listener then reports storageMoveFailed). False when nothing was
    // started: an invalid handle, a relative or empty target, or the folder the torrent is in.
    bool moveStorage(const lt::torrent_handle& handle, const QString& target);

    lt::session& session() { return *m_session; }

    // How often the session is asked what changed (tests).
    SessionCadence* cadence() const { return m_cadence.get(); }

signals:
    // A stored torrent that could not be re-added (an unreadable file, a duplicate), and one the
    // session has taken.
    void storedTorrentNotAdded(int id);
    void storedTorrentAdded(int id);

public slots:
    void on_deleteTaskWithID(int a_id, DownloadType::Type type, int deleteWithFiles);
    void on_pauseTaskWithID(int a_id, DownloadType::Type type);
    void onProxySettingsChanged();

    // The lines of the notice that names the torrent's files a Cancel leaves on disk because the
    // save folder may have held them before the torrent was added ("<path>: <why>"); none for
    // the user's own files. Asked before an unfinished torrent is removed without its data.
    QStringList filesKeptByCancel(int id) const;

private slots:
    int cacheResumeTorrentsData(bool fully_data_save = false);
    void reportRunningTorrents();
    // Takes what the reader read and what the session added, and settles those adds.
    void takeAddedTorrents();

private:
    TorrentManager();

    // What the save folder held when the user added the torrent; false when that is not known.
    bool saveFolderRecord(int id, SaveFolderRecord* record) const;
    // A stored torrent not yet in the session, and what was asked of it meanwhile.
    struct PendingAdd
    {
        StoredTorrentRequest request;
        // To run once it is there: it was seeding, or the scheduler or the user started it.
        bool resume = false;
        // deleteWithFiles of a removal asked for meanwhile; -1 for none.
        int removal = -1;
        // The reader has handed it to the session: its alert will come.
        bool handedOver = false;
        StoredTorrentReader::Read read;
    };
    void storedTorrentArrived(int id, const PendingAdd& pending, const lt::torrent_handle& handle);
    // Waits (a few seconds at most) until the session has taken the stored torrent of `id`, or
    // for every one handed over (`id` -1).
    void settlePendingAdds(int id);
    // At exit: the stored torrents removed with their data before the reader got to them are
    // added now, so that libtorrent, which knows their files, deletes them.
    void removeUnreadStoredTorrents();

    QMap<int, lt::torrent_handle> idToHandle;
    std::unique_ptr<SessionCadence> m_cadence;
    bool stateSaved = false;
    // Declared before the session, which goes first.
    std::unique_ptr<ResumeDataWriter> m_resumeDataWriter;
    std::unique_ptr<lt::session> m_session;
    std::unique_ptr<AlertThread> m_alertThread;
    std::unique_ptr<TrashRemovals> m_trashRemovals;
    std::unique_ptr<ResumeDataPasses> m_resumePasses;
    std::unique_ptr<OutOfSpaceRetries> m_spaceRetries;
    QMap<int, SaveFolderRecord> m_entriesBeforeAdd;
    // The peers each torrent had called when the user or the scheduler paused it.
    QMap<int, std::vector<lt::tcp::endpoint>> m_peersAtPause;
    // The range of the last listen request that succeeded.
    int m_listenFirst = 0;
    int m_listenLast = 0;
    QHash<int, PendingAdd> m_pendingAdds;
    int m_storedTorrents = 0;
    // Last: it hands torrents to the session, so it stops before the session goes.
    StoredTorrentReader m_storedReader;
};
