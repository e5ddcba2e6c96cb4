#pragma once

#include "torrent/resumechanges.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstddef>
#include <deque>
#include <set>

class ResumeDataWriter;
class TrashRemovals;

// The passes that ask libtorrent for the resume data of the torrents worth a save: one every few
// minutes, and the last at exit. A pass reads only the torrents whose status changed since the
// last one (and those whose resume file is not known), so that idle seeds cost nothing, and asks
// for their data a few at a time; the answers go to disk through the resume-data writer.
// GUI thread only.
class ResumeDataPasses : public QObject
{
    Q_OBJECT

public:
    ResumeDataPasses(lt::session& session, ResumeDataWriter& writer,
                     const TrashRemovals& trashRemovals);

    // What is known of each torrent's resume file.
    ResumeChanges& changes() { return m_changes; }

    // Queues the torrents worth a save (every one with `fully_data_save`) and returns how many.
    int pass(bool fully_data_save);
    // Moves the torrents changed since the last call that are worth a look into the next pass's
    // set.
    void takeChangedTorrents();
    // From now on a pass reads every torrent and asks for its data once its writes are done.
    void beginExit();
    // The last pass: every request goes now, as no event loop follows.
    void passAtExit();

private:
    // Asks for the resume data of up to `most` queued torrents.
    void requestQueued(size_t most);

    lt::session& m_session;
    ResumeDataWriter& m_writer;
    const TrashRemovals& m_trashRemovals;
    bool m_exiting = false;
    QTimer m_interval;
    QDateTime m_lastPass;
    ResumeChanges m_changes;
    // The changed torrents the next pass reads.
    std::set<lt::torrent_handle> m_examined;
    std::deque<lt::torrent_handle> m_queue;
    QTimer m_spread;
};
