#include "common/download/detail/outputfile.h"

#include "common/download/detail/filenaming.h"
#include "common/download/detail/partialfilerecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace download {
namespace detail {

namespace {

constexpr QIODevice::OpenMode kReadWrite = QIODevice::ReadWrite | QIODevice::Unbuffered;

// The page cache takes a large write in large pages, which the kernel may have to compact memory
// for: on a busy machine that made writes of half a MiB cost three times what 64 KiB ones do.
constexpr qint64 kWriteSlice = 64 * 1024;

} // namespace

bool recordFits(const QString& path)
{
    return PartialFileRecord::placeIsFree(path);
}

bool createExclusively(QFile& file)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (recordFits(file.fileName()) && file.open(kReadWrite | QIODevice::NewOnly)) {
            return true;
        }
        if (!pathIsTaken(file.fileName()) && recordFits(file.fileName())) {
            return false;
        }
        file.setFileName(resolveDuplicateName(file.fileName(), recordFits));
    }
    return false;
}

bool openExisting(QFile& file, bool truncate)
{
    if (QFileInfo(file.fileName()).isSymLink()) {
        return false;
    }
    return file.open(kReadWrite | QIODevice::ExistingOnly |
                     (truncate ? QIODevice::Truncate : QIODevice::NotOpen));
}

bool writeAll(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, qMin(size, kWriteSlice));
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

QString fileErrorText(const QFile& file)
{
    return file.error() == QFileDevice::NoError ? QString::fromLocal8Bit(strerror(errno))
                                                : file.errorString();
}

QString openFailureText(const QFile& file, bool newFile)
{
    const QFileInfo info(file.fileName());
    if (newFile) {
        // A new file: the folder refuses it.
        return QCoreApplication::translate("ErrorMsg", "Cannot write into the folder \"%1\": %2")
            .arg(QDir::toNativeSeparators(info.absolutePath()), file.errorString());
    }
    return QCoreApplication::translate("ErrorMsg", "Cannot open the file \"%1\": %2")
        .arg(QDir::toNativeSeparators(info.absoluteFilePath()),
             info.isSymLink() ? QCoreApplication::translate("ErrorMsg", "it is a link")
                              : file.errorString());
}

} // namespace detail
} // namespace download
