#include "torrent/magnetlink.h"

#include "torrent/torrentfiles.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

#include <libtorrent/magnet_uri.hpp>

QString magnetInfoHash(const QString& link)
{
    lt::error_code ec;
    const lt::add_torrent_params params = lt::parse_magnet_uri(link.toStdString(), ec);
    if (ec) {
        return QString();
    }
    const lt::sha1_hash hash = torrentInfoHash(params.info_hashes);
    return hash.is_all_zeros() ? QString() : infoHashToHex(hash);
}

std::vector<lt::announce_entry> magnetTrackers(const QString& link)
{
    static const QRegularExpression tracker(QStringLiteral("&tr(?:.[0-9]+)?=([^&\\n\\r]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<lt::announce_entry> result;
    QRegularExpressionMatchIterator it = tracker.globalMatch(link);
    while (it.hasNext()) {
        const QByteArray encoded = it.next().captured(1).toUtf8();
        result.emplace_back(QByteArray::fromPercentEncoding(encoded).toStdString());
    }
    return result;
}
