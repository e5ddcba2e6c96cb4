#pragma once

#include <QString>

namespace platform {

// What the program asks of the desktop: show a file in the file manager, open a folder or a
// file with its handler, move a file to the trash. Nothing here goes through a shell. Tests
// install a recorder with setInstance().
class DesktopIntegration
{
public:
    virtual ~DesktopIntegration() = default;

    // The file manager opened on the file's folder with the file selected.
    virtual void showFileInFolder(const QString& filePath);
    virtual void openFolder(const QString& folderPath);
    // The desktop's handler for the file; false when none could be started.
    virtual bool openFile(const QString& filePath);
    // The freedesktop.org trash; false when the item was not moved.
    virtual bool moveToTrash(const QString& path);

    static DesktopIntegration& instance();
    // Replaces the instance (not owned); null restores the real one.
    static void setInstance(DesktopIntegration* replacement);
};

} // namespace platform
