#pragma once

#include <QString>
#include <QtGlobal>

class QFile;

// How the downloader opens, writes and names the file it saves into. A partial file keeps a
// record beside it (see PartialFileRecord), so a place is only good when the record fits too.
namespace download {
namespace detail {

// A place for a new file whose record could not go beside it is no place for it.
bool recordFits(const QString& path);

// Creates `file` exclusively for reading and writing: never an existing file, never through a
// link. A name taken since it was chosen moves on to the next free one, so the file's name may
// change. False when no file could be created.
bool createExclusively(QFile& file);

// Opens the existing `file` (not a link) for reading and writing, emptied when `truncate`.
bool openExisting(QFile& file, bool truncate);

// Writes all of `data`, at most 64 KiB a call. A short write leaves no error on the file, so the
// rest is tried once more: that attempt fails with the system's reason ("No space left on
// device"), which the file keeps.
bool writeAll(QFile& file, const char* data, qint64 size);

// The file's reason for its last failure in words.
QString fileErrorText(const QFile& file);

// Why `file` could not be opened, naming it, or its folder when it was to be a new file.
QString openFailureText(const QFile& file, bool newFile);

} // namespace detail
} // namespace download
