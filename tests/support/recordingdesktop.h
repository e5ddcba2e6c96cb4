#pragma once

#include "common/platform/desktopintegration.h"

#include <QFile>
#include <QStringList>

namespace dravik_test {

// Records what the program asks of the desktop instead of opening windows; the trash removes
// the file, as a real trash would take it out of its folder. Install it with
// platform::DesktopIntegration::setInstance().
class RecordingDesktop : public platform::DesktopIntegration
{
public:
    QStringList calls;
    // As a desktop without a file manager: no folder is shown, and the caller hears of it.
    bool noFileManager = false;

    void showFileInFolder(const QString& path, const FolderNotShown& notShown) override
    {
        calls << "select:" + path;
        tell(path.section('/', 0, -2), notShown);
    }
    void openFolder(const QString& path, const FolderNotShown& notShown) override
    {
        calls << "folder:" + path;
        tell(path, notShown);
    }
    bool openFile(const QString& path) override
    {
        calls << "open:" + path;
        return true;
    }
    bool moveToTrash(const QString& path) override
    {
        calls << "trash:" + path;
        return QFile::remove(path);
    }

private:
    void tell(const QString& folder, const FolderNotShown& notShown) const
    {
        if (noFileManager && notShown) {
            notShown(folder);
        }
    }
};

} // namespace dravik_test
