#pragma once

class ItemDC;

// Which of the list's actions a download's status allows, as the buttons, the row menu and the
// removal read it.
class DownloadActionRules
{
public:
    static bool isTorrent(const ItemDC& item);
    static bool mayPause(const ItemDC& item);
    // A finished torrent may start again: it seeds.
    static bool mayResume(const ItemDC& item);
    // Neither finished nor seeding: the row offers Cancel rather than Remove, and removing the
    // download takes its partial file along.
    static bool isUnfinished(const ItemDC& item);
};
