#pragma once

#include <QString>

#include <functional>

namespace platform {

// What the program asks of the desktop: show a file in the file manager, open a folder or a
// file with its handler, move a file to the trash. Nothing here goes through a shell. Tests
// install a recorder with setInstance().
class DesktopIntegration
{
public:
    // Called with the folder when no program could show it (no file manager is installed, say).
    // It may come later, from the event loop: the desktop's opener tells only when it ends.
    using FolderNotShown = std::function<void(const QString& folder)>;

    virtual ~DesktopIntegration() = default;

    // The file manager opened on the file's folder with the file selected.
    virtual void showFileInFolder(const QString& filePath, const FolderNotShown& notShown);
    virtual void openFolder(const QString& folderPath, const FolderNotShown& notShown);
    // The desktop's handler for the file; false when none could be started.
    virtual bool openFile(const QString& filePath);
    // Moves a file, link or folder into a freedesktop.org trash, with its record of where it was;
    // false when no trash took it, and then it was not touched.
    virtual bool moveToTrash(const QString& path);

    static DesktopIntegration& instance();
    // Replaces the instance (not owned); null restores the real one.
    static void setInstance(DesktopIntegration* replacement);
};

} // namespace platform
