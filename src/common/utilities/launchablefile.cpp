/*
 * Tells whether opening a file may start a program. The execute bit is checked first. Then the
 * shared MIME database types the file by its name and content, and the file counts when that type
 * inherits any of the listed runnable types.
 */
#include "common/utilities/launchablefile.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace utilities {

bool mayRunWhenOpened(const QString& path)
{
    const QFileInfo file(path);
    if (file.isExecutable()) {
        return true;
    }
    // Scripts of every language inherit x-executable in the shared MIME database.
    static const char* const runnable[] = {
        "application/x-executable",
        "application/x-desktop",
        "application/x-shellscript",
        "application/vnd.appimage",
        "application/x-iso9660-appimage",
        "application/x-ms-dos-executable",
        "application/x-msi",
        "application/x-java-archive",
    };
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const char* name : runnable) {
        // inherits also matches the type itself, so a type equal to a listed one counts as well as
        // any subtype.
        if (type.inherits(QLatin1String(name))) {
            return true;
        }
    }
    return false;
}

} // namespace utilities
