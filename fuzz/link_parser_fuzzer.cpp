// Pasted and dropped text reaches parseLinks unfiltered.
#include "common/utilities/utils.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QStringList links = utilities::parseLinks(text);
    static const QRegularExpression localPath(QStringLiteral("^[a-z]:[\\\\/]|^/|^~/"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (const QString& link : links) {
        if (link.isEmpty()) {
            std::abort();
        }
        if (localPath.match(link).hasMatch()) {
            continue;
        }
        // A link has something of its own beyond a scheme ("http://", "magnet:?#" are none).
        const QString rest = QUrl(link).toString(QUrl::RemoveScheme);
        if (std::none_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
            std::abort();
        }
    }
    return 0;
}
