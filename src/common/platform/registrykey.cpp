/*
 * Maps a registry path onto a QSettings INI file. The part before the first backslash picks the
 * hive file in folder(), and the rest becomes a group with its backslashes turned into slashes.
 * Without administrator rights, writes to the two machine-wide hives are dropped and flagged so
 * that status() reports AccessError, while reads always go through. folderOverride is shared by
 * every key opened after setFolder.
 */
#include "common/platform/registrykey.h"

#include "common/platform/privileges.h"
#include "common/utilities/assert.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace platform {
namespace {

QString folderOverride;

QString toGroupPath(QString registryPath)
{
    // "Software\\Classes\\.torrent" becomes "Software/Classes/.torrent".
    return registryPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool isMachineWide(const QString& hive)
{
    return hive == QLatin1String("HKEY_CLASSES_ROOT") ||
           hive == QLatin1String("HKEY_LOCAL_MACHINE");
}

} // namespace

RegistryKey::RegistryKey(const QString& path)
{
    const int separator = path.indexOf(QLatin1Char('\\'));
    const QString hive = separator < 0 ? path : path.left(separator);
    // The hive names a file: only the registry's own upper-case names are accepted.
    static const QRegularExpression hiveName(QStringLiteral("^HKEY_[A-Z_]+$"));
    // "HKEY_CURRENT_USER" passes, while a name with lower case, a dot or a slash fails before it
    // can reach the file name below.
    DRAVIK_ASSERT(hiveName.match(hive).hasMatch());

    m_settings = std::make_unique<QSettings>(
        folder() + QLatin1Char('/') + hive + QStringLiteral(".ini"), QSettings::IniFormat);
    // Decided once, when the key is opened, through Privileges::instance(), so a test's
    // replacement decides it too.
    m_writable = !isMachineWide(hive) || Privileges::instance().isUserAdmin();
    if (separator >= 0) {
        m_settings->beginGroup(toGroupPath(path.mid(separator + 1)));
    }
}

RegistryKey::~RegistryKey() = default;

QVariant RegistryKey::value(const QString& name, const QVariant& defaultValue) const
{
    return m_settings->value(name, defaultValue);
}

void RegistryKey::setValue(const QString& name, const QVariant& value)
{
    if (!m_writable) {
        // Once set, the flag never clears, so status() reports AccessError for the rest of the
        // key's life.
        m_writeRefused = true;
        return;
    }
    m_settings->setValue(name, value);
}

void RegistryKey::remove(const QString& name)
{
    if (!m_writable) {
        m_writeRefused = true;
        return;
    }
    m_settings->remove(name);
}

bool RegistryKey::contains(const QString& name) const
{
    return m_settings->contains(name);
}

QStringList RegistryKey::childKeys() const
{
    return m_settings->childKeys();
}

QStringList RegistryKey::childGroups() const
{
    return m_settings->childGroups();
}

void RegistryKey::beginGroup(const QString& subKey)
{
    m_settings->beginGroup(toGroupPath(subKey));
}

void RegistryKey::endGroup()
{
    m_settings->endGroup();
}

QSettings::Status RegistryKey::status()
{
    if (m_writeRefused) {
        return QSettings::AccessError;
    }
    // sync() writes pending changes and rereads the file, so the status reflects this flush.
    m_settings->sync();
    return m_settings->status();
}

QString RegistryKey::folder()
{
    // An empty override means the default folder.
    if (!folderOverride.isEmpty()) {
        return folderOverride;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Dravik/registry");
}

void RegistryKey::setFolder(const QString& folder)
{
    // Only keys opened later use it, since each key fixes its file in the constructor.
    folderOverride = folder;
}

} // namespace platform
