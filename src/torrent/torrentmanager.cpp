/*
 * Owns the program's libtorrent session and maps download-item ids to torrent handles. The
 * constructor builds the session from saved state and settings, and attaches the listener,
 * resume-data writer, alert thread and polling cadence to it. It also connects the model's delete
 * and pause signals. Torrents come in one at a time through addTorrent (the user's adds) or in
 * bulk through addStoredTorrents: there a background reader hands params to async_add_torrent, and
 * a PendingAdd tracks each one until takeAddedTorrents matches it with the listener's added news.
 * handleFor settles a pending entry before answering. Exit (saveState, then the destructor)
 * settles or drops pending adds, stores the session state in the model, pauses the session and
 * waits for the last resume files.
 */
#include "torrent/torrentmanager.h"

#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/alertthread.h"
#include "torrent/classifylink.h"
#include "torrent/duplicatetorrenttrackers.h"
#include "torrent/magnetlink.h"
#include "torrent/outofspaceretries.h"
#include "torrent/peerreconnect.h"
#include "torrent/resumedatapasses.h"
#include "torrent/resumedatawriter.h"
#include "torrent/sessioncadence.h"
#include "torrent/sessionsettings.h"
#include "torrent/torrentaddsource.h"
#include "torrent/torrentfilereader.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentslistener.h"
#include "torrent/trashremovals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <functional>
#include <set>

namespace {

// The single manager, created lazily by instance() and cleared by destroyInstance().
TorrentManager* g_instance = nullptr;

// A function-local static, so setBeforeUserAdd works even before any manager exists.
std::function<void()>& beforeUserAdd()
{
    static std::function<void()> check;
    return check;
}

// How long a caller that needs a stored torrent's handle, or the exit, waits for the session to
// take it.
const int kSettleAddsMs = 10000;
// How long the exit waits for resume data that no longer comes, or a disk that takes no more.
const int kResumeDataQuietMs = 10000;
// Why a Cancel keeps a torrent's file on the disk.
const utilities::Tr::TranslatableText kKeptFolderWasThere = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "its folder was there before the torrent was added")};
const utilities::Tr::TranslatableText kKeptMayHaveBeenThere = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "it may have been there before the torrent was added")};

// Two hexadecimal digits per byte, up to the first character that is not one; the rest stays 0.
lt::sha1_hash hashFromHex(const QString& text)
{
    lt::sha1_hash hash;
    const auto digit = [](QChar c) {
        const ushort u = c.toLower().unicode();
        return u >= '0' && u <= '9' ? int(u - '0') : u >= 'a' && u <= 'f' ? int(u - 'a' + 10) : -1;
    };
    // Stops at 20 bytes, at an odd trailing digit, or at the first non-hex pair. For example,
    // "0a1" fills byte 0 with 0x0a and ignores the lone "1". Text that starts with a non-hex
    // character gives an all-zero hash, and addTorrent then skips its duplicate lookup.
    for (int i = 0; i + 1 < text.size() && i / 2 < int(lt::sha1_hash::size()); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        hash[i / 2] = std::uint8_t(high * 16 + low);
    }
    return hash;
}

void logException(const char* where, const std::exception& e)
{
    qWarning() << where << "caught exception:" << e.what();
}

} // namespace

TorrentManager* TorrentManager::instance()
{
    if (!g_instance) {
        auto* manager = new TorrentManager();
        g_instance = manager;
        // A manager still alive when the application object goes (the normal exit path has
        // deleted it before) is deleted then, while the model and the listener it uses still
        // exist: they are destroyed only with the other statics.
        static bool cleanupRegistered = false;
        // Registered once per process. A manager created again after destroyInstance() does not
        // queue a second post routine.
        if (!cleanupRegistered) {
            cleanupRegistered = true;
            qAddPostRoutine(&TorrentManager::destroyInstance);
        }
    }
    return g_instance;
}

bool TorrentManager::isSessionCreated()
{
    // True only after the constructor has created the session, so callers can check before
    // touching it.
    return g_instance && g_instance->m_session;
}

void TorrentManager::destroyInstance()
{
    TorrentManager* manager = g_instance;
    // Cleared before the delete, so code run during destruction sees no instance instead of a
    // half-destroyed one.
    g_instance = nullptr;
    delete manager;
}

void TorrentManager::setBeforeUserAdd(std::function<void()> check)
{
    beforeUserAdd() = std::move(check);
}

void TorrentManager::setSessionSettingsOverride(std::function<void(lt::settings_pack&)> apply)
{
    SessionSettings::setOverride(std::move(apply));
}

TorrentManager::TorrentManager()
{
    const bool autoPort = utilities::readSetting(utilities::Setting::TorrentsPortIsAuto).toBool();
    const int port = utilities::readSetting(utilities::Setting::TorrentsPort).toInt();
    // The model keeps the session state as base64 text. saveState() writes it in the same form.
    lt::session_params params = SessionSettings::initialParams(
        QByteArray::fromBase64(
            DownloadCollectionModel::instance()->torrentSessionState().toLatin1()),
        autoPort, port);

    TorrentsListener* listener = TorrentsListener::instance();
    // What an earlier session added is no news to this one.
    listener->takeAddedTorrents();
    listener->prepareSessionParams(params);
    m_resumeDataWriter = std::make_unique<ResumeDataWriter>();
    // The writer is handed to the listener before the session exists, so alerts from the session's
    // first moments already have a writer.
    listener->setResumeDataWriter(m_resumeDataWriter.get());
    m_session = std::make_unique<lt::session>(std::move(params));
    m_trashRemovals = std::make_unique<TrashRemovals>(*m_session);
    m_resumePasses =
        std::make_unique<ResumeDataPasses>(*m_session, *m_resumeDataWriter, *m_trashRemovals);
    // Retries look handles up through handleFor, so a retry for a stored torrent still pending
    // also settles it.
    m_spaceRetries = std::make_unique<OutOfSpaceRetries>([this](int id) { return handleFor(id); });
    listener->attachToSession(*m_session);
    m_alertThread = std::make_unique<AlertThread>(
        *m_session, [listener](const lt::alert* alert) { listener->handleAlert(alert); });

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    connect(model, &DownloadCollectionModel::signalDeleteURLFromModel, this,
            &TorrentManager::on_deleteTaskWithID);
    connect(model, &DownloadCollectionModel::signalPauseDownloadItemWithID, this,
            &TorrentManager::on_pauseTaskWithID);

    // With a fixed port, listenOnPorts may switch the setting to automatic if that port cannot be
    // opened.
    if (autoPort) {
        listenOnPorts(SessionSettings::kAutoFirstPort, SessionSettings::kAutoLastPort);
    } else {
        listenOnPorts(port, port);
    }
    applyProxy();
    // The settings hold KiB/s. For example, 50 becomes 51200 bytes per second, and 0 (limit
    // switched off) tells libtorrent there is no limit.
    setUploadRateLimit(
        utilities::readSetting(utilities::Setting::IsTrafficUploadLimited).toBool()
            ? utilities::readBoundedSetting(utilities::Setting::TrafficUploadLimitKbs) * 1024
            : 0);
    setDownloadRateLimit(utilities::readSetting(utilities::Setting::IsTrafficLimited).toBool()
                             ? utilities::readBoundedSetting(utilities::Setting::TrafficLimitKbs) *
                                   1024
                             : 0);

    m_cadence = std::make_unique<SessionCadence>(SessionCadence::Steps{
        [this] { reportRunningTorrents(); }, [this] { m_session->post_session_stats(); },
        [this, listener](bool quiet) { listener->watchForActivity(*m_session, quiet); }});
    connect(listener, &TorrentsListener::sessionWoke, m_cadence.get(), &SessionCadence::wake,
            Qt::QueuedConnection);
    // Queued, so takeAddedTorrents runs on the manager's thread, whichever thread emits the
    // signal.
    connect(listener, &TorrentsListener::torrentsAdded, this, &TorrentManager::takeAddedTorrents,
            Qt::QueuedConnection);
    m_cadence->start();
}

TorrentManager::~TorrentManager()
{
    // saveState() returns at once if it already ran, so an earlier explicit exit pass is not
    // repeated here.
    saveState();
    m_storedReader.stop();
    if (m_resumeDataWriter && !m_resumeDataWriter->waitUntilWritten(kResumeDataQuietMs)) {
        qWarning() << "TorrentManager: not every resume file asked for at exit was written";
    }
    if (m_alertThread) {
        m_alertThread->stop();
    }
    // The listener stops using the writer before the members, the writer among them, are
    // destroyed.
    TorrentsListener::instance()->setResumeDataWriter(nullptr);
    // Waits for libtorrent's network thread.
    m_session.reset();
}

void TorrentManager::reportRunningTorrents()
{
    // Only the downloading torrents are read, in one call; every other one is reported when
    // libtorrent marks it changed, from the state update asked for here.
    TorrentsListener* listener = TorrentsListener::instance();
    std::vector<lt::torrent_status> statuses;
    // Only the handle is filled in; refresh_torrent_status fills in the rest of each entry in a
    // single call.
    for (const lt::torrent_handle& handle : listener->downloadingTorrents()) {
        statuses.emplace_back();
        statuses.back().handle = handle;
    }
    if (!statuses.empty()) {
        m_session->refresh_torrent_status(&statuses,
                                          lt::torrent_handle::query_accurate_download_counters);
        // A torrent removed meanwhile is left as it was given.
        statuses.erase(std::remove_if(statuses.begin(), statuses.end(),
                                      [](const lt::torrent_status& status) {
                                          return !status.handle.is_valid();
                                      }),
                       statuses.end());
    }
    listener->reportTorrentStatus(statuses);
    // An empty flag set asks libtorrent to post a state update for every torrent it marks changed.
    // The listener handles that alert.
    m_session->post_torrent_updates({});
    m_resumePasses->takeChangedTorrents();
    // The cadence is told how much moved in this poll, so it can adjust how often it runs.
    m_cadence->polled(listener->takeMovement());
}

void TorrentManager::saveState()
{
    // Runs once. Later calls, including the destructor's, return here, and so does a manager whose
    // session was never created.
    if (stateSaved || !m_session) {
        return;
    }
    stateSaved = true;
    m_resumePasses->beginExit();
    // The torrents the reader has not handed over stay as their files are; those it has are
    // waited for, so that the exit pass below covers them and removals asked for meanwhile are
    // done.
    m_storedReader.stop();
    // -1 waits for every handed-over torrent, not for one id.
    settlePendingAdds(-1);
    removeUnreadStoredTorrents();
    m_cadence->stop();
    // The whole session state is saved, and the model stores it as base64 for the next
    // constructor.
    const std::vector<char> state = lt::write_session_params_buf(
        m_session->session_state(), lt::session_handle::save_state_flags_t::all());
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setTorrentSessionState(
        QString::fromLatin1(QByteArray(state.data(), int(state.size())).toBase64()));
    // Before the resume data is asked for: a torrent on its way out would get its file again.
    m_trashRemovals->finishAll();
    // All of the listener's connections to the model are dropped, so no status reaches the model
    // after the state is stored.
    TorrentsListener::instance()->disconnect(model);
    // Pausing stops transfers, so the resume data asked for next is not outdated again at once.
    m_session->pause();
    m_resumePasses->passAtExit();
}

// The failure's text comes with libtorrent's listen-failed alert, which its network thread may
// post a moment after the session reports that it does not listen.
static QString listenErrorText()
{
    // The alert's text is polled every 5 ms for at most 2 seconds, then a generic text is used.
    QDeadlineTimer deadline(2000);
    QString text = TorrentsListener::instance()->lastListenError();
    while (text.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(5);
        text = TorrentsListener::instance()->lastListenError();
    }
    return text.isEmpty() ? QStringLiteral("no listen socket could be opened") : text;
}

void TorrentManager::listenOnPorts(int first, int last)
{
    // At most two attempts: the requested ports first, then the automatic range after that setting
    // is switched on. If automatic was already on, the first failure ends it. The recorded ports
    // change only on success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TorrentsListener::instance()->clearListenError();
        m_session->apply_settings(SessionSettings::listenPack(first, last));
        if (m_session->is_listening()) {
            m_listenFirst = first;
            m_listenLast = last;
            return;
        }
        qWarning().noquote()
            << QStringLiteral("failed to open listen socket: %1").arg(listenErrorText());
        if (utilities::readSetting(utilities::Setting::TorrentsPortIsAuto).toBool()) {
            return;
        }
        // Written to the settings, so the next start goes straight to the automatic range.
        utilities::writeSetting(utilities::Setting::TorrentsPortIsAuto, true);
        first = SessionSettings::kAutoFirstPort;
        last = SessionSettings::kAutoLastPort;
    }
}

quint16 TorrentManager::listenPort() const
{
    return m_session->listen_port();
}

bool TorrentManager::isListening() const
{
    return m_session->is_listening();
}

quint16 TorrentManager::localListenPort() const
{
    if (!m_session->is_listening()) {
        return 0;
    }
    const quint16 reported = m_session->listen_port();
    if (reported != 0) {
        return reported;
    }
    // When libtorrent reports 0, a single configured port is taken as the one in use. A range
    // tells nothing, so 0 is returned.
    return m_listenFirst == m_listenLast ? quint16(m_listenFirst) : 0;
}

void TorrentManager::setUploadRateLimit(int bytesPerSecond)
{
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, bytesPerSecond);
    m_session->apply_settings(std::move(pack));
}

void TorrentManager::setDownloadRateLimit(int bytesPerSecond)
{
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, bytesPerSecond);
    m_session->apply_settings(std::move(pack));
}

void TorrentManager::onProxySettingsChanged()
{
    applyProxy();
}

void TorrentManager::applyProxy()
{
    m_session->apply_settings(SessionSettings::proxyPack());
}

int TorrentManager::cacheResumeTorrentsData(bool fully_data_save)
{
    // Returns what the resume pass returns for the given mode.
    return m_resumePasses->pass(fully_data_save);
}

lt::torrent_handle
TorrentManager::addTorrent(const QString& link, int id, bool interactive, const QString& savePath,
                           const std::vector<lt::download_priority_t>* priorities, QString* refusal)
{
    qDebug() << "TorrentManager::addTorrent"
             << " adding file: " << utilities::loggableUrl(link);
    // The reason is written only when the caller gave somewhere to put it. The result is an
    // invalid handle either way.
    const auto refuse = [refusal](const QString& reason) {
        if (refusal) {
            *refusal = reason;
        }
        return lt::torrent_handle();
    };
    const bool showDialog =
        interactive && utilities::readSetting(utilities::Setting::ShowAddTorrentDialog).toBool();
    // An empty save path means the default download folder.
    TorrentAddSource source = readTorrentAddSource(
        link, savePath.isEmpty() ? utilities::downloadFolder() : savePath, priorities,
        utilities::readSetting(utilities::Setting::TorrentsSequentialDownload).toBool(),
        torrentsFolder());
    if (!source.refusal.isEmpty()) {
        if (source.magnet) {
            qDebug().noquote() << "TorrentManager::addTorrent" << source.refusal;
        } else {
            qDebug().noquote() << QStringLiteral("Unable to decode torrent file: '%1', ERROR:%2")
                                      .arg(utilities::loggableUrl(link), source.refusal);
        }
        return refuse(source.refusal);
    }
    const bool magnet = source.magnet;
    if (magnet) {
        // For a magnet, the listener decides whether to show the form once metadata arrives. A
        // file's dialog is shown further down, before the add.
        TorrentsListener::instance()->setShowAddTorrentForm(showDialog);
    }
    lt::add_torrent_params& params = source.params;
    // The item id travels with the torrent as its userdata, cast through intptr_t.
    params.userdata = lt::client_data_t(reinterpret_cast<void*>(intptr_t(id)));

    if (interactive && beforeUserAdd()) {
        beforeUserAdd()();
    }

    // At start-up the session itself refuses a duplicate, which spares a round trip to the
    // network thread per torrent; a user's add asks first, before any dialog.
    const lt::sha1_hash hash = hashFromHex(source.hashText);
    if (!interactive) {
        params.flags |= lt::torrent_flags::duplicate_is_error;
    } else if (!hash.is_all_zeros()) {
        lt::torrent_handle existing = m_session->find_torrent(hash);
        if (existing.is_valid()) {
            // A duplicate is never added again. At most, its trackers are merged after the user
            // agrees. The caller gets an invalid handle and no refusal text.
            if (interactive && DuplicateTorrentTrackers::ask()) {
                try {
                    DuplicateTorrentTrackers::addMissing(existing, source.linkTrackers,
                                                         m_resumePasses->changes());
                } catch (const std::exception& e) {
                    logException("TorrentManager::addTorrent", e);
                }
            }
            return lt::torrent_handle();
        }
    }

    if (!magnet && showDialog) {
        // The dialog works on the params and may change them before the add; Cancel ends the add
        // here.
        if (!askAddTorrentFile(params)) {
            return lt::torrent_handle();
        }
    }

    // What the save folder held before, so that a Cancel deletes only what the torrent created.
    SaveFolderRecord entriesBefore;
    if (interactive) {
        QStringList files;
        if (params.ti) {
            const lt::file_storage& storage = params.ti->files();
            for (const lt::file_index_t file : storage.file_range()) {
                if (!storage.pad_file_at(file)) {
                    files << QString::fromStdString(storage.file_path(file));
                }
            }
        }
        // Taken before the add, because the session may start creating files as soon as it has the
        // torrent.
        entriesBefore = SaveFolderRecord::take(
            QString::fromStdString(params.save_path),
            params.ti ? torrentContentName(params.ti->files()) : QString(), files);
    }

    lt::error_code ec;
    lt::torrent_handle handle = m_session->add_torrent(std::move(params), ec);
    if (ec) {
        qDebug() << "TorrentManager::addTorrent"
                 << "add error:" << QString::fromStdString(ec.message());
        // The session's error text becomes the refusal. Nothing has been recorded for the id at
        // this point.
        return refuse(QString::fromStdString(ec.message()));
    }
    // Resume changes are told the stored values when params came from a resume file, so they
    // compare against what is already on disk.
    if (source.loadedFromResumeData) {
        m_resumePasses->changes().loaded(handle, source.onDisk);
    } else {
        m_resumePasses->changes().added(handle);
    }
    idToHandle[id] = handle;
    const QString hex = infoHashToHex(torrentInfoHash(handle.info_hashes()));
    if (interactive) {
        m_entriesBeforeAdd[id] = entriesBefore;
        // The next start re-adds the torrent without knowing what the user added it to.
        entriesBefore.write(SaveFolderRecord::pathFor(hex));
    }
    if (!magnet) {
        // The bytes that were decoded: the file itself may be another by now (or a pipe), the
        // question above having waited for the user.
        const QString copy = torrentsFolder() + hex + QStringLiteral(".torrent");
        // An existing copy under the same hash is kept as it is.
        if (!QFile::exists(copy)) {
            writeFileAtomically(copy, source.torrentBytes.constData(), source.torrentBytes.size());
        }
    }
    return handle;
}

bool TorrentManager::saveFolderRecord(int id, SaveFolderRecord* record) const
{
    // Records from this run are kept in memory. Torrents re-added at start-up fall back to the
    // file beside their resume data.
    const auto it = m_entriesBeforeAdd.constFind(id);
    if (it != m_entriesBeforeAdd.constEnd()) {
        *record = *it;
        return true;
    }
    // Re-added at start-up: the record kept beside the resume data.
    const lt::torrent_handle handle = handleFor(id);
    return handle.is_valid() && record->read(SaveFolderRecord::pathFor(
                                    infoHashToHex(torrentInfoHash(handle.info_hashes()))));
}

bool TorrentManager::knownNewSinceAdd(int id, const QString& topLevelName) const
{
    // Without a record nothing is known to be the torrent's own.
    SaveFolderRecord record;
    return saveFolderRecord(id, &record) && record.knownNew(topLevelName);
}

bool TorrentManager::ownsTorrentData(int id) const
{
    const QString content = torrentContentPath(handleFor(id));
    // Only the top folder or single file is checked against the record. A torrent without metadata
    // owns nothing.
    return !content.isEmpty() && knownNewSinceAdd(id, QFileInfo(content).fileName());
}

bool TorrentManager::moveStorage(const lt::torrent_handle& handle, const QString& target)
{
    // An empty or relative target is refused before libtorrent is asked.
    if (!handle.is_valid() || target.isEmpty() || !QDir::isAbsolutePath(target)) {
        return false;
    }
    try {
        const QString current =
            QString::fromUtf8(handle.status(lt::torrent_handle::query_save_path).save_path.c_str());
        // Paths are compared after cleanPath, so "/a/b/" and "/a/b" count as the same folder and
        // no move is made.
        if (QDir::cleanPath(current) == QDir::cleanPath(target)) {
            return false;
        }
        // libtorrent's default replaces same-named files in the target: the user's files there
        // are kept, and the move fails with storage_moved_failed_alert instead.
        handle.move_storage(target.toUtf8().toStdString(), lt::move_flags_t::fail_if_exist);
    } catch (const std::exception& e) {
        logException("bool TorrentManager::moveStorage(const libtorrent::torrent_handle&, const "
                     "QString&)",
                     e);
        return false;
    }
    // True means only that the move was requested. Its outcome comes later as an alert.
    return true;
}

void TorrentManager::on_deleteTaskWithID(int a_id, DownloadType::Type type, int deleteWithFiles)
{
    if (!DownloadType::isTorrentDownload(type)) {
        return;
    }
    const auto pending = m_pendingAdds.find(a_id);
    if (pending != m_pendingAdds.end()) {
        // Kept out of the session when it is not there yet, and its data is to stay.
        if (deleteWithFiles != 1 && m_storedReader.cancel(a_id)) {
            const QString& hex = pending->request.hex;
            if (!hex.isEmpty()) {
                const QString base = torrentsFolder() + hex;
                utilities::DeleteFileWithWaiting(base + QStringLiteral(".torrent"));
                utilities::DeleteFileWithWaiting(base + QStringLiteral(".fastresume"));
                utilities::DeleteFileWithWaiting(SaveFolderRecord::pathFor(hex));
            }
            m_pendingAdds.erase(pending);
            return;
        }
        // Otherwise removed once it is there: its data is libtorrent's to delete, which knows its
        // files.
        pending->removal = deleteWithFiles;
        return;
    }
    const lt::torrent_handle handle = handleFor(a_id);
    if (!handle.is_valid()) {
        return;
    }
    // Nothing still to be written for it comes back after the files are gone.
    m_resumeDataWriter->discard(handle);
    try {
        const QString base =
            torrentsFolder() + infoHashToHex(torrentInfoHash(handle.info_hashes()));
        utilities::DeleteFileWithWaiting(base + QStringLiteral(".torrent"));
        utilities::DeleteFileWithWaiting(base + QStringLiteral(".fastresume"));
        utilities::DeleteFileWithWaiting(
            SaveFolderRecord::pathFor(infoHashToHex(torrentInfoHash(handle.info_hashes()))));
        // The trash path is taken only for deletes with files, and only when the setting asks for
        // it. Otherwise libtorrent removes the torrent, deleting its files only for a value of 1.
        if (deleteWithFiles == 1 &&
            utilities::readSetting(utilities::Setting::DeleteToRecycleBin).toBool()) {
            m_trashRemovals->remove(a_id, handle);
        } else {
            m_session->remove_torrent(handle, deleteWithFiles == 1
                                                  ? lt::session_handle::delete_files
                                                  : lt::remove_flags_t{});
        }
    } catch (const std::exception& e) {
        logException("TorrentManager::on_deleteTaskWithID", e);
    }
    // The torrent has left the session: nothing of it stays behind.
    m_resumePasses->changes().removed(handle);
    m_spaceRetries->forget(a_id);
    idToHandle.remove(a_id);
    m_entriesBeforeAdd.remove(a_id);
    m_peersAtPause.remove(a_id);
}

QStringList TorrentManager::filesKeptByCancel(int id) const
{
    QStringList lines;
    const lt::torrent_handle handle = handleFor(id);
    try {
        if (!handle.is_valid()) {
            return lines;
        }
        const QString savePath = QDir::cleanPath(
            QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path));
        SaveFolderRecord record;
        const bool known = saveFolderRecord(id, &record);
        for (const QString& file : torrentFilePaths(handle)) {
            const QFileInfo info(file);
            // A symlink whose target is gone still counts as present.
            if (!info.exists() && !info.isSymLink()) {
                continue;
            }
            // The user's own files, there before the torrent, are theirs to keep: no news.
            const SaveFolderRecord::FileAtAdd atAdd =
                known ? record.fileAtAdd(QDir(savePath).relativeFilePath(file))
                      : SaveFolderRecord::FileAtAdd::Unknown;
            // Files the record marks New are listed with one reason, and Unknown ones with
            // another. Other states are the user's own files and are not listed.
            if (atAdd == SaveFolderRecord::FileAtAdd::New) {
                lines << utilities::keptFileLine(file, kKeptFolderWasThere.translate());
            } else if (atAdd == SaveFolderRecord::FileAtAdd::Unknown) {
                lines << utilities::keptFileLine(file, kKeptMayHaveBeenThere.translate());
            }
        }
    } catch (const std::exception& e) {
        logException("TorrentManager::filesKeptByCancel", e);
    }
    return lines;
}

void TorrentManager::on_pauseTaskWithID(int a_id, DownloadType::Type type)
{
    if (!DownloadType::isTorrentDownload(type)) {
        return;
    }
    const auto pending = m_pendingAdds.find(a_id);
    if (pending != m_pendingAdds.end()) {
        // The request is remembered for the moment the torrent arrives, and the reader is told so
        // its params start paused.
        pending->resume = false;
        m_storedReader.setRunning(a_id, false);
        return;
    }
    const lt::torrent_handle handle = handleFor(a_id);
    if (!handle.is_valid()) {
        return;
    }
    try {
        qDebug() << "TorrentManager::on_pauseTaskWithID"
                 << "pausing:"
                 << QString::fromStdString(handle.status(lt::torrent_handle::query_name).name);
        // The peers are remembered, so resumeTorrent can call them again instead of waiting to
        // find them.
        m_peersAtPause[a_id] = calledPeers(handle);
        handle.pause();
    } catch (const std::exception& e) {
        logException("TorrentManager::on_pauseTaskWithID", e);
    }
}

bool TorrentManager::resumeTorrent(int id)
{
    const auto pending = m_pendingAdds.find(id);
    if (pending != m_pendingAdds.end()) {
        pending->resume = true;
        m_storedReader.setRunning(id, true);
        return true;
    }
    const lt::torrent_handle handle = handleFor(id);
    if (!handle.is_valid()) {
        return false;
    }
    try {
        qDebug() << "TorrentManager::resumeTorrent"
                 << "resuming:"
                 << QString::fromStdString(handle.status(lt::torrent_handle::query_name).name);
        const auto paused = m_peersAtPause.find(id);
        if (paused != m_peersAtPause.end()) {
            // The entry is used once. A later pause records a fresh peer list.
            resumeAndCallPeers(handle, paused.value());
            m_peersAtPause.erase(paused);
        } else {
            handle.resume();
        }
    } catch (const std::exception& e) {
        logException("TorrentManager::resumeTorrent", e);
        return false;
    }
    return true;
}

bool TorrentManager::readdTorrent(int id)
{
    const lt::torrent_handle old = handleFor(id);
    if (!old.is_valid()) {
        return false;
    }
    try {
        // Priorities and save path are read from the old handle before it is removed.
        const std::vector<lt::download_priority_t> priorities = old.get_file_priorities();
        const std::string savePath = old.status(lt::torrent_handle::query_save_path).save_path;
        const QString path = torrentsFolder() + infoHashToHex(torrentInfoHash(old.info_hashes())) +
                             QStringLiteral(".torrent");
        // Only torrents with a stored ".torrent" copy can be re-added; a magnet without a copy
        // returns false.
        if (!QFile::exists(path)) {
            return false;
        }
        const TorrentFileRead read = readTorrentFile(path);
        if (!read.info) {
            qDebug() << "TorrentManager::readdTorrent" << read.refusal;
            return false;
        }
        const std::shared_ptr<lt::torrent_info>& info = read.info;
        lt::add_torrent_params params;
        params.ti = info;
        params.save_path = savePath;
        params.flags = lt::torrent_flags::paused | lt::torrent_flags::update_subscribe;
        if (utilities::readSetting(utilities::Setting::TorrentsSequentialDownload).toBool()) {
            params.flags |= lt::torrent_flags::sequential_download;
        }
        params.storage_mode = lt::storage_mode_allocate;
        params.userdata = lt::client_data_t(reinterpret_cast<void*>(intptr_t(id)));
        params.file_priorities = priorities;
        // The old priorities are fitted to the file count, with missing ones set to normal, as in
        // readTorrentAddSource.
        params.file_priorities.resize(size_t(info->num_files()), kNormalFilePriority);
        m_session->remove_torrent(old);
        m_resumePasses->changes().removed(old);
        // The removal runs first on the network thread, so the same torrent can be added again.
        lt::error_code ec;
        lt::torrent_handle handle = m_session->add_torrent(std::move(params), ec);
        if (ec) {
            qDebug() << "TorrentManager::readdTorrent" << QString::fromStdString(ec.message());
        } else {
            m_resumePasses->changes().added(handle);
        }
        // On failure the id maps to an invalid handle, so later lookups find the torrent gone.
        idToHandle[id] = handle;
        m_peersAtPause.remove(id);
        return handle.is_valid();
    } catch (const std::exception& e) {
        logException("TorrentManager::readdTorrent", e);
        return false;
    }
}

lt::torrent_handle TorrentManager::handleFor(int id) const
{
    // The wait lasts up to kSettleAddsMs and may run the add handling, which can emit signals,
    // before the lookup.
    if (m_pendingAdds.contains(id)) {
        // Settling adds changes nothing a caller holds: it only lets handles in.
        const_cast<TorrentManager*>(this)->settlePendingAdds(id);
    }
    return idToHandle.value(id);
}

bool TorrentManager::isAddPending(int id) const
{
    return m_pendingAdds.contains(id);
}

void TorrentManager::addStoredTorrents(std::vector<StoredTorrentRequest> torrents)
{
    for (const StoredTorrentRequest& torrent : torrents) {
        // A repeated id overwrites the earlier request, so m_storedTorrents counts distinct ids.
        PendingAdd& pending = m_pendingAdds[torrent.id];
        pending.request = torrent;
        pending.resume = torrent.seeding;
        // The fallback link, when present, decides whether the torrent is a magnet.
        const QString& link = torrent.fallbackLink.isEmpty() ? torrent.link : torrent.fallbackLink;
        if (classifyLink(link) == DownloadType::MagnetLink) {
            // As every magnet link added sets it: a stored one asks nothing when its metadata
            // comes.
            TorrentsListener::instance()->setShowAddTorrentForm(false);
        }
    }
    m_storedTorrents = m_pendingAdds.size();
    qDebug() << "TorrentManager:" << m_storedTorrents << "stored torrents to add";
    lt::session* session = m_session.get();
    m_storedReader.start(
        std::move(torrents),
        utilities::readSetting(utilities::Setting::TorrentsSequentialDownload).toBool(),
        torrentsFolder(),
        [session](lt::add_torrent_params&& params) {
            session->async_add_torrent(std::move(params));
        },
        [this] { QMetaObject::invokeMethod(this, "takeAddedTorrents", Qt::QueuedConnection); });
    // With nothing to add, this pass completes at once.
    if (m_pendingAdds.isEmpty()) {
        takeAddedTorrents();
    }
}

void TorrentManager::takeAddedTorrents()
{
    // The session's news first: the read of every torrent it names was published before the
    // torrent was handed over, so the reads taken next include it.
    std::vector<TorrentsListener::AddedTorrent> added =
        TorrentsListener::instance()->takeAddedTorrents();
    for (StoredTorrentReader::Read& read : m_storedReader.takeReads()) {
        const auto pending = m_pendingAdds.find(read.id);
        if (pending == m_pendingAdds.end()) {
            continue;
        }
        // A torrent the reader could not read never reaches the session. Its pending entry ends
        // here, and the item is told.
        if (!read.refusal.isEmpty()) {
            m_pendingAdds.erase(pending);
            emit storedTorrentNotAdded(read.id);
            continue;
        }
        pending->handedOver = true;
        pending->read = std::move(read);
    }
    for (const TorrentsListener::AddedTorrent& torrent : added) {
        const auto found = m_pendingAdds.find(torrent.id);
        // Any other add (the user's, a re-add) is done by the time its alert comes.
        if (found == m_pendingAdds.end() || !found->handedOver) {
            continue;
        }
        // The entry is copied because erase() invalidates `found`.
        const PendingAdd pending = *found;
        m_pendingAdds.erase(found);
        if (!torrent.error.isEmpty()) {
            qDebug().noquote() << "TorrentManager: a stored torrent was not added:"
                               << torrent.error;
            // A negative removal means no delete was requested. A torrent that was to be deleted
            // needs no notice that it failed to arrive.
            if (pending.removal < 0) {
                emit storedTorrentNotAdded(torrent.id);
            }
            continue;
        }
        storedTorrentArrived(torrent.id, pending, torrent.handle);
    }
    // Logged once, when the last pending entry is gone; the count is then reset.
    if (m_storedTorrents > 0 && m_pendingAdds.isEmpty()) {
        qDebug() << "TorrentManager: the stored torrents are in the session:" << m_storedTorrents;
        m_storedTorrents = 0;
    }
}

void TorrentManager::storedTorrentArrived(int id, const PendingAdd& pending,
                                          const lt::torrent_handle& handle)
{
    if (pending.read.loadedFromResumeData) {
        m_resumePasses->changes().loaded(handle, pending.read.onDisk);
    } else {
        m_resumePasses->changes().added(handle);
    }
    idToHandle[id] = handle;
    // A delete requested while the torrent was pending is carried out now, and the item is never
    // announced as added.
    if (pending.removal >= 0) {
        on_deleteTaskWithID(id, DownloadType::TorrentFile, pending.removal);
        return;
    }
    emit storedTorrentAdded(id);
    // Paused meanwhile, by the user or by a question about it that waits for an answer.
    const TreeItem* item = DownloadCollectionModel::instance()->findItemById(id);
    // `wanted` is what the item should be doing now. `running` is how the reader added it, so only
    // a mismatch calls pause or resume.
    const bool wanted = pending.resume && item && item->status() != ItemDC::ePAUSED;
    const bool running = pending.read.running;
    try {
        if (running && !wanted) {
            handle.pause();
        } else if (wanted && !running) {
            qDebug() << "TorrentManager::resumeTorrent"
                     << "resuming:" << pending.read.name;
            handle.resume();
        } else if (running && pending.request.seeding) {
            qDebug() << "TorrentManager::storedTorrentArrived"
                     << "resuming torrent that is to be seeding:" << pending.read.name;
        } else if (running) {
            qDebug() << "TorrentManager::resumeTorrent"
                     << "resuming:" << pending.read.name;
        }
    } catch (const std::exception& e) {
        logException("TorrentManager::storedTorrentArrived", e);
    }
}

void TorrentManager::settlePendingAdds(int id)
{
    const auto settled = [this, id] {
        // For one id, settled means its entry is gone. For -1, it means no handed-over entry is
        // still waiting for the session.
        if (id != -1) {
            return !m_pendingAdds.contains(id);
        }
        return std::none_of(m_pendingAdds.cbegin(), m_pendingAdds.cend(),
                            [](const PendingAdd& pending) { return pending.handedOver; });
    };
    TorrentsListener* listener = TorrentsListener::instance();
    QDeadlineTimer deadline(kSettleAddsMs);
    takeAddedTorrents();
    while (!settled() && !deadline.hasExpired()) {
        // Waits in slices of at most 20 ms, taking news after each, until settled or the deadline
        // passes.
        listener->waitForAddedTorrents(int(std::min<qint64>(deadline.remainingTime(), 20)));
        takeAddedTorrents();
    }
    if (!settled()) {
        qWarning() << "TorrentManager: the session has not taken every stored torrent";
    }
}

void TorrentManager::removeUnreadStoredTorrents()
{
    // What else the reader never handed over is not in the session: nothing of it changed.
    const QHash<int, PendingAdd> unread = std::exchange(m_pendingAdds, {});
    m_storedTorrents = 0;
    for (auto it = unread.cbegin(); it != unread.cend(); ++it) {
        // Only entries never handed over and due for a full delete are handled. They are added
        // synchronously just so libtorrent can delete their files; the rest stay as their files
        // are.
        if (it->handedOver || it->removal != 1) {
            continue;
        }
        const StoredTorrentRequest& request = it->request;
        // The fallback link is used when the stored link's file no longer exists.
        const QString link = !request.fallbackLink.isEmpty() && !QFile::exists(request.link)
                                 ? request.fallbackLink
                                 : request.link;
        TorrentAddSource source = readTorrentAddSource(
            link, request.savePath, request.withPriorities ? &request.priorities : nullptr, false,
            torrentsFolder());
        if (!source.refusal.isEmpty()) {
            continue;
        }
        try {
            lt::error_code ec;
            const lt::torrent_handle handle = m_session->add_torrent(std::move(source.params), ec);
            if (!ec) {
                idToHandle[it.key()] = handle;
                on_deleteTaskWithID(it.key(), DownloadType::TorrentFile, 1);
            }
        } catch (const std::exception& e) {
            logException("TorrentManager::removeUnreadStoredTorrents", e);
        }
    }
}
