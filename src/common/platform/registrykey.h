#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace platform {

// A key of the Windows registry as the shell integration uses it. Here each hive is an INI file
// ("HKEY_CURRENT_USER.ini", ...) in a folder of the program's own, so nothing outside that folder
// is touched. The conventions are those of Qt's native settings on a registry path: a path such
// as "HKEY_CURRENT_USER\\Software\\Classes\\.torrent" opens that key, a group is a sub-key, and
// the name "." stands for the key's default value.
//
// HKEY_CLASSES_ROOT is machine-wide: as on Windows, a process without administrator rights may
// read it, but its writes fail silently and the key reports QSettings::AccessError.
class RegistryKey
{
public:
    explicit RegistryKey(const QString& path);
    ~RegistryKey();

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    QVariant value(const QString& name, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& name, const QVariant& value);
    // The empty name removes everything below the current key.
    void remove(const QString& name);
    bool contains(const QString& name) const;
    QStringList childKeys() const;
    QStringList childGroups() const;

    // Sub-keys; a name may itself be a backslash-separated path.
    void beginGroup(const QString& subKey);
    void endGroup();

    // Writes pending changes first, so the status says whether they reached the store.
    QSettings::Status status();

    // The folder holding the hive files. Tests point it elsewhere; an empty text restores the
    // default, a "registry" folder beside the settings.
    static QString folder();
    static void setFolder(const QString& folder);

private:
    std::unique_ptr<QSettings> m_settings;
    bool m_writable = true;
    bool m_writeRefused = false;
};

} // namespace platform
