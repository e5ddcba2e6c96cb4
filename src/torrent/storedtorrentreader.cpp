/*
 * Reads stored torrents on a worker thread and hands each one to the session through the add
 * callback, in request order. Per-id entries guarded by m_mutex let the GUI thread cancel a
 * torrent, or change whether it starts running, until the worker marks it HandedOver; the worker
 * checks them again under the lock after its unlocked disk read. Results collect in m_reads, which
 * the owner empties with takeReads after readsWaiting reports that the list went from empty to
 * non-empty. stop sets an atomic flag and joins, so start and the destructor never leave an old
 * thread running beside a new one.
 */
#include "torrent/storedtorrentreader.h"

#include "common/utilities/utils.h"
#include "torrent/torrentaddsource.h"
#include "torrent/torrentfiles.h"

#include <QDebug>
#include <QFile>

#include <libtorrent/torrent_info.hpp>

#include <pthread.h>

StoredTorrentReader::~StoredTorrentReader()
{
    stop();
}

void StoredTorrentReader::start(std::vector<StoredTorrentRequest> requests, bool sequential,
                                const QString& torrentsFolder, AddFunction add,
                                std::function<void()> readsWaiting)
{
    // Joins any previous run first, so the old thread has stopped touching m_entries and m_reads
    // before they are cleared.
    stop();
    m_add = std::move(add);
    m_readsWaiting = std::move(readsWaiting);
    m_stop = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_entries.clear();
        m_reads.clear();
        for (const StoredTorrentRequest& request : requests) {
            // Every request starts Waiting, with its seeding flag as the first running wish.
            m_entries[request.id] = {State::Waiting, request.seeding};
        }
    }
    m_thread = std::thread(&StoredTorrentReader::run, this, std::move(requests), sequential,
                           torrentsFolder);
}

bool StoredTorrentReader::cancel(int id)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto entry = m_entries.find(id);
    // Unknown ids and torrents already handed over cannot be cancelled; cancelling twice returns
    // true again.
    if (entry == m_entries.end() || entry->second.state == State::HandedOver) {
        return false;
    }
    entry->second.state = State::Cancelled;
    return true;
}

void StoredTorrentReader::setRunning(int id, bool running)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto entry = m_entries.find(id);
    if (entry != m_entries.end()) {
        entry->second.running = running;
    }
}

std::vector<StoredTorrentReader::Read> StoredTorrentReader::takeReads()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    std::vector<Read> taken;
    // The swap empties m_reads, so the next publish sees an empty list and calls readsWaiting
    // again.
    taken.swap(m_reads);
    return taken;
}

void StoredTorrentReader::stop()
{
    // The worker checks the flag before each torrent and again before handing one over, so the
    // join waits for at most one read in progress, whose torrent is then not handed over.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void StoredTorrentReader::publish(Read read)
{
    // readsWaiting fires only when the list goes from empty to non-empty: three reads published
    // before a takeReads give one call.
    const bool first = m_reads.empty();
    m_reads.push_back(std::move(read));
    if (first && m_readsWaiting) {
        m_readsWaiting();
    }
}

void StoredTorrentReader::run(std::vector<StoredTorrentRequest> requests, bool sequential,
                              const QString& torrentsFolder)
{
    pthread_setname_np(pthread_self(), "stored torrents");
    for (const StoredTorrentRequest& request : requests) {
        if (m_stop) {
            return;
        }
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            // A torrent cancelled before its turn is skipped without touching the disk.
            if (m_entries[request.id].state != State::Waiting) {
                continue;
            }
        }
        // The copy in the torrents folder is read when it exists; otherwise the fallback link, if
        // there is one, is read instead, and fromCopy is true only when a fallback exists and the
        // copy is there.
        const bool fromCopy = !request.fallbackLink.isEmpty() && QFile::exists(request.link);
        const QString& link =
            request.fallbackLink.isEmpty() || fromCopy ? request.link : request.fallbackLink;
        qDebug() << "StoredTorrentReader: adding" << utilities::loggableUrl(link);
        TorrentAddSource source = readTorrentAddSource(
            link, request.savePath, request.withPriorities ? &request.priorities : nullptr,
            sequential, torrentsFolder);
        Read read;
        read.id = request.id;
        read.refusal = source.refusal;
        if (!source.refusal.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Unable to decode torrent file: '%1', ERROR:%2")
                                      .arg(utilities::loggableUrl(link), source.refusal);
        } else {
            lt::add_torrent_params& params = source.params;
            if (params.ti) {
                read.name = QString::fromStdString(params.ti->name());
            }
            read.loadedFromResumeData = source.loadedFromResumeData;
            read.onDisk = source.onDisk;
            // One torrent listed twice is refused by the session, which checks at no extra cost.
            params.flags |= lt::torrent_flags::duplicate_is_error;
            // The request id travels with the torrent as userdata, so the add alert can be matched
            // to its read.
            params.userdata = lt::client_data_t(reinterpret_cast<void*>(intptr_t(request.id)));
        }
        std::lock_guard<std::mutex> locker(m_mutex);
        Entry& entry = m_entries[request.id];
        // Checked again after the unlocked read: a cancel or stop that came meanwhile keeps the
        // torrent out, and its read is not published.
        if (entry.state != State::Waiting || m_stop) {
            continue;
        }
        if (read.refusal.isEmpty() && !source.magnet && !fromCopy) {
            // Re-added from the link it was made from: its copy is kept from now on (not for a
            // torrent removed meanwhile, whose files are gone).
            const QString copy = torrentsFolder + source.hashText + QStringLiteral(".torrent");
            if (!QFile::exists(copy)) {
                writeFileAtomically(copy, source.torrentBytes.constData(),
                                    source.torrentBytes.size());
            }
        }
        // From here on cancel returns false and setRunning no longer has an effect.
        entry.state = State::HandedOver;
        if (read.refusal.isEmpty()) {
            // A seed goes on seeding, and a torrent started meanwhile starts, without first
            // being reported paused.
            read.running = entry.running && !request.unansweredMagnet;
            if (read.running) {
                source.params.flags &= ~lt::torrent_flags::paused;
            }
            // The read goes first: the alert of the add may be taken the moment it is posted.
            publish(std::move(read));
            // m_add runs on this thread with m_mutex still held.
            m_add(std::move(source.params));
        } else {
            // Nothing to wait for: the torrent never reaches the session.
            publish(std::move(read));
        }
    }
}
