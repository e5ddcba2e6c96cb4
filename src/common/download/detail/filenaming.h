#pragma once

#include <QString>

#include <functional>

// How the downloader names the files it creates. Names come from links and servers, so they are
// cut down to one harmless path component that stays inside the save folder.
namespace download {
namespace detail {

// The longest file name most file systems accept, in bytes of UTF-8.
constexpr int kMaxFileNameBytes = 255;

// `name` as a file name of the save folder: only its last path component, double quotes and
// bidirectional controls dropped, characters that file systems refuse (and control characters)
// replaced by '_', at most
// kMaxFileNameBytes keeping its extension. Empty when nothing usable is left ("", ".", "..").
QString safeFileName(const QString& name);

// Shortens `name` to kMaxFileNameBytes of UTF-8, keeping a short extension.
QString fitFileNameLength(const QString& name);

// The path of a file called `name` in `folder` (which may lack its trailing separator).
QString pathInFolder(const QString& folder, const QString& name);

// Whether anything, a dangling link included, occupies `path`.
bool pathIsTaken(const QString& path);

// `path` itself when it is free, else the first free "base(N).suffix" beside it (base is the part
// before the first '.', suffix everything after it). `usable`, when given, may refuse a free one.
QString resolveDuplicateName(const QString& path,
                             const std::function<bool(const QString&)>& usable = {});

} // namespace detail
} // namespace download
