#pragma once

#include <QString>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>

#include <vector>

// A magnet link as libtorrent reads it when the link is added, so the duplicate test and the
// trackers question see what the session sees. The scheme may be written in any case.

// The add parameters of the link. False, with why in `refusal` (translated) when given, for a
// link libtorrent cannot read or whose info-hash is no hash at all (40 characters that are not
// hexadecimal digits read as zero).
bool parseMagnetLink(const QString& link, lt::add_torrent_params& params,
                     QString* refusal = nullptr);

// The info-hash as 40 lower-case hexadecimal digits (hexadecimal or base32 btih, or a v2 btmh
// truncated to 20 bytes); empty when the link has none.
QString magnetInfoHash(const QString& link);

// The link's trackers ("tr" and "tr.N" parameters, wherever they stand), percent-decoded, in
// order; none for a link libtorrent cannot read.
std::vector<lt::announce_entry> magnetTrackers(const QString& link);
