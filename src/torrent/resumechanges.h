#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <set>
#include <unordered_map>

// What of a torrent's status its resume data is saved for.
struct ResumeValues
{
    int pieces = 0;
    std::int64_t uploaded = 0;
    std::int64_t downloaded = 0;

    static ResumeValues of(const lt::torrent_status& status)
    {
        return {status.num_pieces, status.all_time_upload, status.all_time_download};
    }
    bool operator==(const ResumeValues& other) const
    {
        return pieces == other.pieces && uploaded == other.uploaded &&
               downloaded == other.downloaded;
    }
    bool operator!=(const ResumeValues& other) const { return !(*this == other); }
};

// Which torrents' resume data is worth writing again. libtorrent 2.0 marks a running torrent's
// resume data changed (need_save_resume) every second, for its active and seeding times alone:
// taken at its word, every pass would rewrite every running torrent, thousands of idle seeds
// included, for seconds of CPU and tens of MiB that are not given back. Of what the program reads
// back from a resume file, the save path, the flags and the file priorities come from the list;
// what counts is the pieces the torrent has, its transfer totals and its trackers. A torrent is
// saved again when libtorrent says it changed and one of these moved since the data on disk was
// written or read, or when nothing is known of what is on disk.
//
// `changed` may run on libtorrent's network thread, inside get_torrent_status, while the GUI
// thread that owns this waits for that call: the two never touch it at once.
class ResumeChanges
{
public:
    // The torrent was added from this resume data: that is what is on disk.
    void loaded(const lt::torrent_handle& handle, const lt::add_torrent_params& stored);
    void loaded(const lt::torrent_handle& handle, const ResumeValues& stored);
    // The torrent was added without resume data: nothing is known of what is on disk.
    void added(const lt::torrent_handle& handle);
    bool changed(const lt::torrent_status& status) const;
    // Whether a status of the torrent that showed `seen` may be worth a save: nothing is known
    // of what is on disk, or it differs.
    bool differs(const lt::torrent_handle& handle, const ResumeValues& seen) const;
    // Its resume data was asked for, with the values of `status`.
    void saved(const lt::torrent_status& status);
    // Changed in a way its status does not show (trackers added): nothing is known.
    void forget(const lt::torrent_handle& handle);
    // Gone from the session.
    void removed(const lt::torrent_handle& handle);
    // The torrents of which nothing is known, kept apart so that a pass need not look up every
    // torrent to find them.
    const std::set<lt::torrent_handle>& unknown() const { return m_unknown; }

private:
    std::unordered_map<lt::torrent_handle, ResumeValues> m_onDisk;
    std::set<lt::torrent_handle> m_unknown;
};
