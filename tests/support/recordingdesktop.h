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

    void showFileInFolder(const QString& path) override { calls << "select:" + path; }
    void openFolder(const QString& path) override { calls << "folder:" + path; }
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
};

} // namespace dravik_test
