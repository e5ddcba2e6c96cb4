#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

namespace platform {

// The program on a freedesktop.org desktop, per user and without elevation:
// - the desktop entry "dravik.desktop" in $XDG_DATA_HOME/applications, which names the program
//   and the types it opens;
// - the default handlers in $XDG_CONFIG_HOME/mimeapps.list. Taking over a type keeps the value
//   it had as a backup (in the program's own configuration folder); giving it back restores that
//   value, or removes the line when there was none, and touches no other line. The desktop entry
//   goes once no type names it any more;
// - the program's icon "dravik" in the hicolor theme under $XDG_DATA_HOME/icons, one picture a
//   size, installed and removed with the desktop entry that names it;
// - the autostart entry $XDG_CONFIG_HOME/autostart/dravik.desktop.
// The folders are looked up at every call. Edits of mimeapps.list hold a lock of our own, since
// an elevated re-run of the program may make the same edit at the same time.
class DesktopRegistration
{
public:
    // The executable the entries start; the running one when empty.
    explicit DesktopRegistration(const QString& executable = QString());

    static const QString& entryName();
    // The types the desktop entry declares.
    static const QStringList& handledTypes();

    // The name the desktop entry gives as its icon.
    static const QString& iconName();

    QString entryPath() const;
    QString mimeAppsPath() const;
    QString autostartPath() const;

    // False when a file could not be written.
    bool makeDefault(const QString& mimeType);
    bool restoreDefault(const QString& mimeType);
    // mimeapps.list names the entry first for the type, and the entry starts this executable.
    bool isDefault(const QString& mimeType) const;

    bool setAutostart(bool enable);
    bool isAutostartEnabled() const;

    // An Exec value that starts the program with `arguments` (field codes or switches, written as
    // they are): the path quoted and escaped by the Desktop Entry rules where it needs it.
    static QString execValue(const QString& executable, const QString& arguments);

private:
    QString applicationEntry() const;
    QString autostartEntry() const;
    QString backupPath() const;
    // The icon's files, one a size the program's icon has.
    QStringList iconPaths() const;
    bool writeMimeApps(const QByteArray& text) const;
    // Null (and a warning) when another process holds it too long.
    std::unique_ptr<QLockFile> lockMimeApps() const;
    bool removeEntryWhenUnused() const;
    void installIcons() const;

    QString m_executable;
};

} // namespace platform
