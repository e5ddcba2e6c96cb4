#pragma once

#include <QString>

#include <libtorrent/torrent_handle.hpp>

#include <memory>
#include <vector>

// Writes the torrents' resume files on a thread of its own, each whole or not at all, so that no
// thread of libtorrent's or the GUI's waits for the disk: a slow or stopped disk delays only the
// files. It also counts the resume data asked for that libtorrent has not answered yet, so that
// the exit can wait until every answer is on disk.
//
// Writes are taken in the order they come; a torrent's write still waiting is replaced by its
// newer data. The destructor ends the thread once it has written what is queued, as long as it
// moves: a writer stopped by the disk is left to the end of the process.
class ResumeDataWriter
{
public:
    ResumeDataWriter();
    ~ResumeDataWriter();

    ResumeDataWriter(const ResumeDataWriter&) = delete;
    ResumeDataWriter& operator=(const ResumeDataWriter&) = delete;

    // The resume data of a torrent was asked for.
    void requested();
    // libtorrent's answer to a request: the bytes to write to `path` for the torrent `name`...
    void answered(const lt::torrent_handle& handle, const QString& path, std::vector<char> bytes,
                  const QString& name);
    // ...or none (it had none to give).
    void answeredWithout();
    // The torrent left the session: what is still to be written for it is dropped, a file it is
    // writing now is deleted once written, and later answers for it are ignored.
    void discard(const lt::torrent_handle& handle);

    // Waits until every request has been answered and every answer written. False when nothing
    // moved for `quietMs`: libtorrent lost an answer, or the disk stopped.
    bool waitUntilWritten(int quietMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
