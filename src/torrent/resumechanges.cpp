#include "torrent/resumechanges.h"

void ResumeChanges::loaded(const lt::torrent_handle& handle, const lt::add_torrent_params& stored)
{
    m_onDisk[handle] = {stored.have_pieces.count(), stored.total_uploaded, stored.total_downloaded};
}

bool ResumeChanges::changed(const lt::torrent_status& status) const
{
    if (!status.need_save_resume) {
        return false;
    }
    const auto known = m_onDisk.find(status.handle);
    return known == m_onDisk.end() || known->second.pieces != status.num_pieces ||
           known->second.uploaded != status.all_time_upload ||
           known->second.downloaded != status.all_time_download;
}

bool ResumeChanges::knows(const lt::torrent_handle& handle) const
{
    return m_onDisk.count(handle) != 0;
}

void ResumeChanges::saved(const lt::torrent_status& status)
{
    m_onDisk[status.handle] = {status.num_pieces, status.all_time_upload, status.all_time_download};
}

void ResumeChanges::forget(const lt::torrent_handle& handle)
{
    m_onDisk.erase(handle);
}
