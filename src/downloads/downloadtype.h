#pragma once

#include <QMetaType>
#include <QObject>

// Carries the download kind in a meta-object, so it is stored by key name and can travel through
// queued signals. Never instantiated.
class DownloadType : public QObject
{
    Q_OBJECT

public:
    // A fixed underlying type: a stored list may hold any number here.
    enum Type : int
    {
        Unknown = 0,
        RemoteUrl = 1,
        TorrentFile = 2,
        MagnetLink = 3,
        LocalFile = 4,
    };
    Q_ENUM(Type)

    static bool isTorrentDownload(int type) { return type == TorrentFile || type == MagnetLink; }

    DownloadType() = delete;
};
