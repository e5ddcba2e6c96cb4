#pragma once

#include "torrent/resumechanges.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

// A torrent the user adds again, from a link or a file, is not added twice: the user is asked
// whether its trackers are to be loaded into the torrent the session has. GUI thread only: the
// question is a message box over the main window.
class DuplicateTorrentTrackers
{
public:
    static bool ask();
    // Adds those of `trackers` the torrent does not have; its resume file no longer holds all
    // it knows.
    static void addMissing(lt::torrent_handle& existing, std::vector<lt::announce_entry> trackers,
                           ResumeChanges& changes);
};
