/*
 * Records for each handle the piece count and transfer totals last written to or read from its
 * resume file, and keeps a second set of handles about which nothing is known. A handle sits in at
 * most one of the two, since every update removes it from the other.
 */
#include "torrent/resumechanges.h"

void ResumeChanges::loaded(const lt::torrent_handle& handle, const lt::add_torrent_params& stored)
{
    // The piece count is the number of set bits in the stored have_pieces bitfield.
    loaded(handle, {stored.have_pieces.count(), stored.total_uploaded, stored.total_downloaded});
}

void ResumeChanges::loaded(const lt::torrent_handle& handle, const ResumeValues& stored)
{
    m_onDisk[handle] = stored;
    m_unknown.erase(handle);
}

void ResumeChanges::added(const lt::torrent_handle& handle)
{
    m_onDisk.erase(handle);
    m_unknown.insert(handle);
}

bool ResumeChanges::changed(const lt::torrent_status& status) const
{
    // When libtorrent reports nothing to save, the stored values are never looked up.
    if (!status.need_save_resume) {
        return false;
    }
    return differs(status.handle, ResumeValues::of(status));
}

bool ResumeChanges::differs(const lt::torrent_handle& handle, const ResumeValues& seen) const
{
    const auto known = m_onDisk.find(handle);
    // A missing entry counts as differing, as for a handle after added or forget.
    return known == m_onDisk.end() || known->second != seen;
}

void ResumeChanges::saved(const lt::torrent_status& status)
{
    // The values are those of the request, not of the moment the file is written.
    m_onDisk[status.handle] = ResumeValues::of(status);
    m_unknown.erase(status.handle);
}

void ResumeChanges::forget(const lt::torrent_handle& handle)
{
    added(handle);
}

void ResumeChanges::removed(const lt::torrent_handle& handle)
{
    m_onDisk.erase(handle);
    m_unknown.erase(handle);
}
