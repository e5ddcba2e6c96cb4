/*
 * Reads a torrent file from a path the user supplies and decodes it into libtorrent metadata,
 * stopping at the first check that fails with a translated reason. The file is opened once without
 * blocking, and every later check and read uses that descriptor, so they all refer to the same
 * file. The size is bounded before anything is allocated, and again while reading, and
 * libtorrent's decoder gets the same limit. On success, file paths carrying bidirectional controls
 * are renamed, and the raw bytes are returned alongside the metadata so a caller can store exactly
 * what was decoded.
 */
#include "torrent/torrentfilereader.h"

#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "torrent/torrentfiles.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kNoSuchFile = {"TorrentFile",
                                      QT_TRANSLATE_NOOP("TorrentFile", "no such file")};
const TranslatableText kFolder = {"TorrentFile",
                                  QT_TRANSLATE_NOOP("TorrentFile", "a folder, not a torrent file")};
const TranslatableText kNotRegular = {
    "TorrentFile", QT_TRANSLATE_NOOP("TorrentFile", "not a regular file (a pipe, a device or a "
                                                    "socket)")};
const TranslatableText kTooLarge = {
    "TorrentFile",
    QT_TRANSLATE_NOOP("TorrentFile", "larger than %1, the most a torrent file may take")};
const TranslatableText kEmpty = {"TorrentFile", QT_TRANSLATE_NOOP("TorrentFile", "an empty file")};
const TranslatableText kUnreadable = {"TorrentFile",
                                      QT_TRANSLATE_NOOP("TorrentFile", "cannot be read: %1")};
const TranslatableText kInvalid = {
    "TorrentFile", QT_TRANSLATE_NOOP("TorrentFile", "not a valid torrent file: %1")};

// A null argument leaves the translated text untouched, so messages without %1 never go through
// arg(). An empty but non-null argument is still substituted.
TorrentFileRead refused(const TranslatableText& text, const QString& argument = QString())
{
    QString reason = text.translate();
    if (!argument.isNull()) {
        reason = reason.arg(argument);
    }
    return {nullptr, reason, QByteArray()};
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes the descriptor on every return path of readTorrentFile. Copying is deleted so one
// descriptor cannot be closed twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

TorrentFileRead readTorrentFile(const QString& path)
{
    // Opening without blocking: a FIFO with no writer would otherwise wait in open() itself.
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // errno is saved at once, before translating the refusal text can run other calls that
        // overwrite it.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return refused(kNoSuchFile);
        }
        return refused(kUnreadable, systemError(error));
    }
    struct stat status
    {};
    if (::fstat(file.get(), &status) != 0) {
        return refused(kUnreadable, systemError(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return refused(kFolder);
    }
    if (!S_ISREG(status.st_mode)) {
        return refused(kNotRegular);
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (status.st_size > kMaxTorrentFileBytes) {
        return refused(kTooLarge, utilities::formatSize(std::uint64_t(kMaxTorrentFileBytes)));
    }
    if (status.st_size == 0) {
        return refused(kEmpty);
    }

    // Read up to one byte past the bound, so a file that grew since fstat is still refused.
    QByteArray bytes(int(status.st_size), Qt::Uninitialized);
    qint64 used = 0;
    for (;;) {
        // The buffer is full. It starts at the fstat size, doubles when more data comes, and is
        // capped at the bound plus one. For example, a file of exactly the bound is read whole,
        // the buffer grows to bound+1, and a further byte fills it: size > bound, so the file is
        // refused.
        if (used == bytes.size()) {
            if (bytes.size() > kMaxTorrentFileBytes) {
                return refused(kTooLarge,
                               utilities::formatSize(std::uint64_t(kMaxTorrentFileBytes)));
            }
            // The bound plus one is 32 MiB + 1, which fits in an int.
            bytes.resize(int(std::min<qint64>(bytes.size() * 2, kMaxTorrentFileBytes + 1)));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + used, size_t(bytes.size() - used));
        // A read interrupted by a signal is retried, not reported as an error.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return refused(kUnreadable, systemError(errno));
        }
        if (got == 0) {
            break;
        }
        used += got;
    }
    bytes.truncate(int(used));
    // The file may have been truncated to nothing between fstat and the read.
    if (bytes.isEmpty()) {
        return refused(kEmpty);
    }

    lt::load_torrent_limits limits;
    // The decoder refuses anything above the same bound the read used.
    limits.max_buffer_size = int(kMaxTorrentFileBytes);
    try {
        auto info = std::make_shared<lt::torrent_info>(
            lt::span<const char>(bytes.constData(), bytes.size()), limits, lt::from_span);
        // The renaming happens before the metadata is returned, so every caller of this function
        // sees the cleaned paths.
        for (const auto& renamed : bidiFreeFilePaths(info->files())) {
            info->rename_file(renamed.first, renamed.second);
        }
        return {info, QString(), bytes};
    } catch (const lt::system_error& e) {
        return refused(kInvalid, QString::fromStdString(e.code().message()));
    }
}
