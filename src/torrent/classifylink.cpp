#include "torrent/classifylink.h"

#include <QRegularExpression>

DownloadType::Type classifyLink(const QString& text)
{
    static const QRegularExpression remote(QStringLiteral("^https?://"));
    static const QRegularExpression torrent(QStringLiteral("\\.torrent\\z"));
    static const QRegularExpression magnet(QStringLiteral("^magnet:"));
    static const QRegularExpression local(QStringLiteral("^[a-z]:[\\\\/]|^/|^~/|^file://"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (text.contains(remote)) {
        return DownloadType::RemoteUrl;
    }
    if (text.contains(torrent)) {
        return DownloadType::TorrentFile;
    }
    if (text.contains(magnet)) {
        return DownloadType::MagnetLink;
    }
    if (text.contains(local)) {
        return DownloadType::LocalFile;
    }
    return DownloadType::Unknown;
}
