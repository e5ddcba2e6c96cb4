#pragma once

#include "downloads/downloadtype.h"

#include <QString>

// The kind of a link or path: a web address, a torrent file, a magnet link, a local file, or
// unknown, tested in that order. Schemes are matched in any case ("HTTP://", "Magnet:?"), as
// everywhere in links; a torrent file's ".torrent" only in lower case.
DownloadType::Type classifyLink(const QString& text);

// `link` with its scheme (the letters before the first colon) in lower case, as the rest of the
// program and libtorrent expect it; anything else unchanged.
QString withLowerCaseScheme(const QString& link);
