#pragma once

#include "downloads/itemdc.h"

#include <functional>

namespace download {

// What a download task needs of the download list: the item by id, the retry waits of the HTTP
// error table, and the model's update slots (called directly, GUI thread). The list's model
// installs itself here; tests install a recorder.
//
// The task reports both ends of an attempt through on_ItemDCchange. Its contract: a failed item
// stays in the list with its error (whatever its file is called), and a finished item whose file
// is a torrent is replaced by a torrent item only once the torrent was really added.
class DownloadTaskModel
{
public:
    virtual ~DownloadTaskModel() = default;

    // A copy of the item, or a default item with id -1.
    virtual ItemDC itemById(int id) const = 0;
    // The retry wait of an error code, 0 for a code not in the table.
    virtual int retryWaitSeconds(int code) const = 0;

    virtual void on_statusChange(ItemDC item) = 0;
    virtual void on_speedChange(ItemDC item) = 0;
    virtual void on_sizeChange(ItemDC item) = 0;
    virtual void on_sizeCurrDownlChange(ItemDC item) = 0;
    virtual void on_downloadedFileNameChange(ItemDC item) = 0;
    virtual void on_ItemDCchange(ItemDC item) = 0;
    // Runs `action` once the list as it is now has been stored; never when it cannot be.
    virtual void afterListStored(std::function<void()> action) = 0;

    // The model tasks report to; null while there is none.
    static DownloadTaskModel* instance();
    static void setInstance(DownloadTaskModel* model);
};

} // namespace download
