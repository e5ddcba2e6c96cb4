#pragma once

#include "torrent/resumechanges.h"

#include <QString>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/download_priority.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// What the stored list holds of a torrent to re-add at start-up.
struct StoredTorrentRequest
{
    int id = -1;
    // Its metadata file in the torrents folder, or the link the item was made from; that link is
    // `fallbackLink` when the file is not there.
    QString link;
    QString fallbackLink;
    QString savePath; // not empty
    // The info-hash the item names (40 hexadecimal digits), empty when it names none.
    QString hex;
    bool withPriorities = false;
    std::vector<lt::download_priority_t> priorities;
    // It was seeding: it is added running (unless setRunning says otherwise meanwhile).
    bool seeding = false;
    // Still a magnet link whose metadata the user has not taken: always added paused, since its
    // question may be asked again before it may write anything.
    bool unansweredMagnet = false;
};

// Reads the stored torrents at start-up (each one's metadata and resume file) and hands them to
// the session with async_add_torrent, one after the other in list order, on a thread of its own:
// the window waits neither for the disk nor for the session. The torrent manager learns of each
// torrent twice: from here that it was read and handed over (or why not), then from the session's
// add_torrent_alert. A read is published before its torrent is handed over, so it is always there
// to be taken when the alert is.
class StoredTorrentReader
{
public:
    struct Read
    {
        int id = -1;
        QString name;         // empty for a magnet link without metadata
        bool running = false; // added running, not paused
        bool loadedFromResumeData = false;
        ResumeValues onDisk;
        // Why it was not handed to the session (translated); empty when it was.
        QString refusal;
    };
    using AddFunction = std::function<void(lt::add_torrent_params&&)>;

    StoredTorrentReader() = default;
    ~StoredTorrentReader();
    StoredTorrentReader(const StoredTorrentReader&) = delete;
    StoredTorrentReader& operator=(const StoredTorrentReader&) = delete;

    // `torrentsFolder` ends in a separator. `readsWaiting` runs on the reader's thread whenever
    // reads wait to be taken where none did.
    void start(std::vector<StoredTorrentRequest> requests, bool sequential,
               const QString& torrentsFolder, AddFunction add, std::function<void()> readsWaiting);
    // Whether the torrent stays out of the session: true when the reader had not handed it over
    // yet (now it never will), false when it has.
    bool cancel(int id);
    // Whether the torrent is to be added running; too late once it was handed over.
    void setRunning(int id, bool running);
    std::vector<Read> takeReads();
    // Ends the thread at once: the torrents not handed over by then never are.
    void stop();

private:
    enum class State
    {
        Waiting,
        Cancelled,
        HandedOver
    };
    struct Entry
    {
        State state = State::Waiting;
        bool running = false;
    };
    void run(std::vector<StoredTorrentRequest> requests, bool sequential,
             const QString& torrentsFolder);
    // Under the lock.
    void publish(Read read);

    AddFunction m_add;
    std::function<void()> m_readsWaiting;
    std::mutex m_mutex;
    std::unordered_map<int, Entry> m_entries;
    std::vector<Read> m_reads;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
