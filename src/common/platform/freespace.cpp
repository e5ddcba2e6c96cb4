#include "common/platform/freespace.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QStorageInfo>
#else
#include <sys/statvfs.h>
#endif

namespace platform {

qint64 availableBytes(const QString& path)
{
#ifdef Q_OS_WIN
    const QStorageInfo volume(path);
    return volume.isValid() ? volume.bytesAvailable() : -1;
#else
    struct statvfs volume;
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0) {
        return -1;
    }
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
#endif
}

} // namespace platform
