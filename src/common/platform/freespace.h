#pragma once

#include <QString>

namespace platform {

// The bytes the user may still write on the volume that holds the existing folder `path`, asked
// of the file system itself (no list of mounted volumes is read, as QStorageInfo does each time);
// -1 when it cannot be told.
qint64 availableBytes(const QString& path);

} // namespace platform
