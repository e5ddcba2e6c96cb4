/*
 * Turns names from links and servers into file names inside a save folder and picks a free path
 * for them. safeFileName cleans a name down to one component and fitFileNameLength caps it at
 * kMaxFileNameBytes of UTF-8. Both cut only between characters. pathInFolder joins the name to the
 * folder, and resolveDuplicateName then numbers it until the path is free. Lengths are counted in
 * UTF-8 bytes, not in QChars.
 */
#include "common/download/detail/filenaming.h"

#include "common/utilities/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace download {
namespace detail {
namespace {

// Longer "extensions" are just part of the name and may be cut.
constexpr int kMaxKeptSuffixBytes = 32;

int utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

// The longest prefix of `text` that fits into `bytes` of UTF-8, never splitting a character.
QString truncatedToUtf8(const QString& text, int bytes)
{
    if (bytes <= 0) {
        return QString();
    }
    int used = 0;
    int end = 0;
    while (end < text.size()) {
        // A surrogate pair is one character and is kept or dropped as a whole; a lone surrogate
        // counts by itself.
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        const int length = pair ? 2 : 1;
        const int size = utf8Size(text.mid(end, length));
        // Example: "aé" into 2 bytes keeps "a", since é needs 2 more bytes.
        if (used + size > bytes) {
            break;
        }
        used += size;
        end += length;
    }
    return text.left(end);
}

bool isOnlyDots(const QString& name)
{
    for (const QChar c : name) {
        if (c != QLatin1Char('.')) {
            return false;
        }
    }
    return true;
}

} // namespace

QString fitFileNameLength(const QString& name)
{
    if (utf8Size(name) <= kMaxFileNameBytes) {
        return name;
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0: a leading dot, as in ".profile", does not start an extension.
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    if (!suffix.isEmpty() && utf8Size(suffix) <= kMaxKeptSuffixBytes) {
        // Example: a 300-byte name ending in ".txt" keeps the first 251 bytes of its stem plus
        // ".txt".
        return truncatedToUtf8(name.left(dot), kMaxFileNameBytes - utf8Size(suffix)) + suffix;
    }
    // No dot, or a suffix over 32 bytes, cuts the whole name from its end.
    return truncatedToUtf8(name, kMaxFileNameBytes);
}

QString safeFileName(const QString& name)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression refused(QStringLiteral("[:*?<>|\\x00-\\x1f\\x7f]"));
    // Section -1 keeps what follows the last slash or backslash, so "a/../b.txt" becomes "b.txt".
    QString result = utilities::withoutBidiControls(name.section(separators, -1));
    result.remove(QLatin1Char('"'));
    result.replace(refused, QStringLiteral("_"));
    result = result.trimmed();
    // isOnlyDots is true for an empty string, so "", "." and ".." all give an empty result.
    if (isOnlyDots(result)) { // also the empty name
        return QString();
    }
    return fitFileNameLength(result);
}

QString pathInFolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty()) {
        return name;
    }
    const QString separator = QDir::separator();
    // A folder already ending in either separator gets no second one.
    return folder.endsWith(separator) || folder.endsWith(QLatin1Char('/'))
               ? folder + name
               : folder + separator + name;
}

bool pathIsTaken(const QString& path)
{
    const QFileInfo info(path);
    // exists() is false for a dangling link, which isSymLink still reports.
    return info.exists() || info.isSymLink();
}

QString resolveDuplicateName(const QString& path, const std::function<bool(const QString&)>& usable)
{
    const auto isFree = [&usable](const QString& candidate) {
        // usable is asked only about paths that nothing occupies.
        return !pathIsTaken(candidate) && (!usable || usable(candidate));
    };
    if (isFree(path)) {
        return path;
    }
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Cut at the first dot: "a.tar.gz" gives base "a" and suffix ".tar.gz", then candidates
    // "a(1).tar.gz", "a(2).tar.gz" and so on.
    const int cut = name.indexOf(QLatin1Char('.'));
    const QString base = cut < 0 ? name : name.left(cut);
    QString suffix = cut < 0 ? QString() : name.mid(cut);
    // A suffix over 127 bytes is dropped from the candidates.
    if (utf8Size(suffix) > kMaxFileNameBytes / 2) {
        suffix.clear(); // not a real extension; the number matters more
    }
    const int folderLength = path.size() - name.size();
    const QString folder = path.left(folderLength);
    // The loop ends only when a candidate is free.
    for (int number = 1;; ++number) {
        const QString tail = QStringLiteral("(%1)").arg(number) + suffix;
        // The base is cut so that base plus tail fits in 255 bytes; the folder part is not
        // counted.
        const QString candidate =
            folder + truncatedToUtf8(base, kMaxFileNameBytes - utf8Size(tail)) + tail;
        if (isFree(candidate)) {
            return candidate;
        }
    }
}

} // namespace detail
} // namespace download
