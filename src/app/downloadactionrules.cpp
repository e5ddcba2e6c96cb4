/*
 * Each rule reads only the item's status, plus its download type where torrents differ; nothing is
 * stored between calls.
 */
#include "app/downloadactionrules.h"

#include "downloads/downloadtype.h"
#include "downloads/itemdc.h"

bool DownloadActionRules::isTorrent(const ItemDC& item)
{
    return DownloadType::isTorrentDownload(item.downloadType());
}

bool DownloadActionRules::mayPause(const ItemDC& item)
{
    const int s = item.status();
    // A seeding torrent may still pause; finished, paused and failed downloads may not.
    return s != ItemDC::eFINISHED && s != ItemDC::ePAUSED && s != ItemDC::eERROR;
}

bool DownloadActionRules::mayResume(const ItemDC& item)
{
    const int s = item.status();
    return s == ItemDC::ePAUSED || s == ItemDC::eERROR ||
           (s == ItemDC::eFINISHED && isTorrent(item));
}

bool DownloadActionRules::isUnfinished(const ItemDC& item)
{
    return item.status() != ItemDC::eFINISHED && item.status() != ItemDC::eSEEDING;
}
