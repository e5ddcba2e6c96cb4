/*
 * Runs one detached thread that takes queued resume-data writes under a shared mutex and writes
 * each with writeFileAtomically outside the lock. libtorrent's answers arrive through requested,
 * answered and answeredWithout, which keep a count of outstanding requests, while discard drops a
 * torrent's queued write and marks a write in progress for deletion. Every answer, finished write
 * and thread exit bumps `moves` and signals `moved`, which is how waitUntilWritten and the
 * destructor measure progress. The state sits behind a shared_ptr that the thread also owns, so a
 * thread held up by the disk can outlive the writer object.
 */
#include "torrent/resumedatawriter.h"

#include "torrent/torrentfiles.h"

#include <QDebug>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>

namespace {

// How long the end waits for a writer that no longer moves; the exit has waited before
// (waitUntilWritten).
const int kStopQuietMs = 1000;

} // namespace

// Shared between the owner and the writer thread; its fields are read and changed only under
// `mutex`.
struct ResumeDataWriter::State
{
    struct Write
    {
        lt::torrent_handle handle;
        QString path;
        std::vector<char> bytes;
        QString name;
    };

    std::mutex mutex;
    std::condition_variable work;  // the thread has something to do
    std::condition_variable moved; // an answer came or a write ended
    std::deque<Write> queue;
    // Handles of torrents removed from the session; entries are only ever added, so every later
    // answer for them is dropped.
    std::set<lt::torrent_handle> discarded;
    bool busy = false;
    lt::torrent_handle writing;
    // Set by discard when `writing` is the handle being removed, so run deletes the file once
    // writeFileAtomically returns.
    bool writingDiscarded = false;
    // Requests minus answers; waitUntilWritten needs it at zero or below.
    int unanswered = 0;
    // Progress counter: waitFor treats any change as proof that work still advances and starts its
    // quiet period over.
    quint64 moves = 0;
    bool stopping = false;
    bool finished = false;

    void run();
    // Waits until `done` holds; false when nothing moved for `quietMs`.
    bool waitFor(std::unique_lock<std::mutex>& lock, int quietMs, const std::function<bool()>& done)
    {
        // Each round waits at most quietMs for `done` or a new move; with quietMs 1000 and a move
        // every 500 ms it keeps waiting, but one full second without a move returns false.
        while (!done()) {
            const quint64 before = moves;
            if (!moved.wait_for(lock, std::chrono::milliseconds(quietMs),
                                [&] { return done() || moves != before; })) {
                return false;
            }
        }
        return true;
    }
};

void ResumeDataWriter::State::run()
{
    pthread_setname_np(pthread_self(), "resume files");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Wakes on new work or on the stop request; the exit branch needs an empty queue, so
        // everything queued is written before stopping takes effect.
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) {
            finished = true;
            moved.notify_all();
            return;
        }
        // Taken out of the queue before unlocking, so answered and discard can change the queue
        // while the disk is busy.
        const Write write = std::move(queue.front());
        queue.pop_front();
        busy = true;
        writing = write.handle;
        writingDiscarded = false;
        // The lock is released for the disk write, so callers on other threads are not held up by
        // the disk.
        lock.unlock();
        if (writeFileAtomically(write.path, write.bytes.data(), qint64(write.bytes.size()))) {
            qDebug() << "Fast resume data successfully saved:" << write.name;
        }
        lock.lock();
        if (writingDiscarded) {
            // Removed while it was written: nothing of it is to stay behind.
            QFile::remove(write.path);
        }
        busy = false;
        writing = lt::torrent_handle();
        // Counts as progress for waitFor and, with busy now false, lets waitUntilWritten see the
        // write finished.
        ++moves;
        moved.notify_all();
    }
}

ResumeDataWriter::ResumeDataWriter() : m_state(std::make_shared<State>())
{
    // The lambda keeps its own copy of the shared_ptr, so State stays alive for the detached
    // thread even after the writer is destroyed.
    std::thread([state = m_state] { state->run(); }).detach();
}

ResumeDataWriter::~ResumeDataWriter()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notify_one();
    // Waits for the thread to drain the queue and exit, giving up after kStopQuietMs without
    // progress.
    if (!m_state->waitFor(lock, kStopQuietMs, [this] { return m_state->finished; })) {
        // The thread keeps its own share of the state until the process ends.
        qWarning() << "ResumeDataWriter: the disk takes no more resume files;"
                   << m_state->queue.size() << "left unwritten";
    }
}

void ResumeDataWriter::requested()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->unanswered;
}

void ResumeDataWriter::answered(const lt::torrent_handle& handle, const QString& path,
                                std::vector<char> bytes, const QString& name)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Both kinds of answer count as progress, even when nothing gets queued.
    --m_state->unanswered;
    ++m_state->moves;
    m_state->moved.notify_all();
    // A late answer for a removed torrent is still counted above but writes nothing.
    if (m_state->discarded.count(handle)) {
        return;
    }
    // At most one queued write per handle: a newer answer overwrites the waiting one's path and
    // bytes, keeping its place in the queue and its name.
    for (State::Write& waiting : m_state->queue) {
        if (waiting.handle == handle) {
            waiting.path = path;
            waiting.bytes = std::move(bytes);
            return;
        }
    }
    m_state->queue.push_back({handle, path, std::move(bytes), name});
    m_state->work.notify_one();
}

void ResumeDataWriter::answeredWithout()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    --m_state->unanswered;
    ++m_state->moves;
    m_state->moved.notify_all();
}

void ResumeDataWriter::discard(const lt::torrent_handle& handle)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->discarded.insert(handle);
    for (auto it = m_state->queue.begin(); it != m_state->queue.end();) {
        it = it->handle == handle ? m_state->queue.erase(it) : it + 1;
    }
    // A write already handed to the disk cannot be stopped; run deletes its file when it returns.
    if (m_state->busy && m_state->writing == handle) {
        m_state->writingDiscarded = true;
    }
}

bool ResumeDataWriter::waitUntilWritten(int quietMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->waitFor(lock, quietMs, [this] {
        // Done only when every request is answered, nothing is queued and no write is in progress.
        return m_state->unanswered <= 0 && m_state->queue.empty() && !m_state->busy;
    });
}
