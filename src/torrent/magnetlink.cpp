/*
 * Parses magnet links with libtorrent's parser after lower-casing the scheme, and refuses a parse
 * that errs or gives an all-zero info-hash. The hash and tracker helpers reuse that parse and its
 * test, so a link that fails it gives them nothing.
 */
#include "torrent/magnetlink.h"

#include "common/utilities/translatable.h"
#include "torrent/classifylink.h"
#include "torrent/torrentfiles.h"

#include <libtorrent/magnet_uri.hpp>

namespace {

const utilities::Tr::TranslatableText kInvalidMagnet = {
    "TorrentFile", QT_TRANSLATE_NOOP("TorrentFile", "not a valid magnet link: %1")};
const utilities::Tr::TranslatableText kNoHash = {
    "TorrentFile", QT_TRANSLATE_NOOP("TorrentFile", "invalid info-hash")};

} // namespace

bool parseMagnetLink(const QString& link, lt::add_torrent_params& params, QString* refusal)
{
    lt::error_code ec;
    params = lt::parse_magnet_uri(withLowerCaseScheme(link).toStdString(), ec);
    QString reason;
    if (ec) {
        reason = QString::fromStdString(ec.message());
    } else if (torrentInfoHash(params.info_hashes).is_all_zeros()) {
        reason = kNoHash.translate();
    }
    // The reason stays empty only when neither the parser nor the hash test found a fault.
    if (reason.isEmpty()) {
        return true;
    }
    // Callers that pass no pointer learn only that the link failed.
    if (refusal) {
        *refusal = kInvalidMagnet.translate().arg(reason);
    }
    return false;
}

QString magnetInfoHash(const QString& link)
{
    lt::add_torrent_params params;
    // Without a valid parse there is no hash, so the result is the empty string.
    if (!parseMagnetLink(link, params)) {
        return QString();
    }
    return infoHashToHex(torrentInfoHash(params.info_hashes));
}

std::vector<lt::announce_entry> magnetTrackers(const QString& link)
{
    lt::add_torrent_params params;
    std::vector<lt::announce_entry> trackers;
    if (parseMagnetLink(link, params)) {
        for (const std::string& url : params.trackers) {
            // Each entry is built from its URL alone, in the parser's order; every other field
            // keeps its default.
            trackers.emplace_back(url);
        }
    }
    return trackers;
}
