/*
 * Sorts a link or path into a download kind by trying four patterns in a fixed order, and
 * lower-cases a link's scheme.
 */
#include "torrent/classifylink.h"

#include <QRegularExpression>

DownloadType::Type classifyLink(const QString& text)
{
    static const QRegularExpression remote(QStringLiteral("^https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression torrent(QStringLiteral("\\.torrent\\z"));
    static const QRegularExpression magnet(QStringLiteral("^magnet:"),
                                           QRegularExpression::CaseInsensitiveOption);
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

QString withLowerCaseScheme(const QString& link)
{
    // Two letters at least: one letter and a colon is a drive.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const QRegularExpressionMatch match = scheme.match(link);
    if (!match.hasMatch()) {
        return link;
    }
    // "MAGNET:?xt=..." becomes "magnet:?xt=..."; "C:\dir" has one letter before its colon, so it
    // is returned unchanged.
    return match.captured().toLower() + link.mid(match.capturedEnd());
}
