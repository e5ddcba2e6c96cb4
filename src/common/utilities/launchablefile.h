#pragma once

#include <QString>

namespace utilities {

// Whether handing the file to the desktop's default handler may run it as a program: it has an
// execute bit, or its content type is one the desktop runs (desktop entries, scripts, AppImages,
// Windows executables and installers, Java archives). The type is decided by name and content,
// so a script with no extension or a desktop entry under another name is caught too.
bool mayRunWhenOpened(const QString& path);

} // namespace utilities
