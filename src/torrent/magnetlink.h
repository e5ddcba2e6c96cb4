#pragma once

#include <QString>

#include <libtorrent/announce_entry.hpp>

#include <vector>

// The info-hash of a magnet link as 40 lower-case hexadecimal digits, as libtorrent reads the
// link (hexadecimal or base32 btih, or a v2 btmh truncated to 20 bytes); empty when the link has
// none.
QString magnetInfoHash(const QString& link);

// The link's "tr" parameters after the first one ("&tr=", "&tr.N="), percent-decoded, in order.
std::vector<lt::announce_entry> magnetTrackers(const QString& link);
