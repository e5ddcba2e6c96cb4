#pragma once

#include "downloads/downloadtype.h"

#include <QString>

// The kind of a link or path: a web address, a torrent file, a magnet link, a local file, or
// unknown, tested in that order.
DownloadType::Type classifyLink(const QString& text);
