/*
 * Makes the program the handler of ".torrent" files and "magnet:" links, and gives the handling
 * back. associateApp first checks whether the machine-wide record under HKEY_CLASSES_ROOT already
 * names the ProgId, carries the display name and opens this executable; if not, it relaunches
 * elevated when the user lacks rights, or writes the record itself and keeps the former handler in
 * a backup value. Each set function then writes the per-user keys and makes the program the
 * desktop's handler. Each unset function puts the backup values back, relaunches elevated only
 * when the machine record names this program, and gives back the desktop's handler.
 */
#include "common/utilities/associate_app.h"

#include "common/platform/desktopregistration.h"
#include "common/platform/registrykey.h"
#include "common/utilities/utils.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>

namespace utilities {
namespace {

const QString kProgId = QStringLiteral("Dravik.torrent");
const QString kDisplayName = QStringLiteral("Dravik BitTorrent Client");
const QString kContentType = QStringLiteral("application/x-bittorrent");
const QString kBackupValue = kProgId + QStringLiteral("_backup");
const QString kOpenVerb = QStringLiteral("Open with Dravik");
const QString kOpenWithEntry = QStringLiteral("Dravik.exe");
const QString kDefaultValue = QStringLiteral(".");

const QString kClassesRoot = QStringLiteral("HKEY_CLASSES_ROOT");
const QString kUserTorrentClass = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.torrent");
const QString kUserMagnetClass = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\Magnet");
const QString kMagnetScheme = QStringLiteral("x-scheme-handler/magnet");
const QString kTorrentFileExts = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\."
    "torrent");

QString executable()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString openCommand()
{
    return QLatin1Char('"') + executable() + QStringLiteral("\" \"%1\"");
}

// ",0" picks the first icon resource of the executable.
QString icon()
{
    return QLatin1Char('"') + executable() + QStringLiteral("\",0");
}

// Reads the unnamed default value of a key below HKEY_CLASSES_ROOT.
QString classesRootDefault(const QString& key)
{
    return platform::RegistryKey(kClassesRoot + QLatin1Char('\\') + key)
        .value(kDefaultValue)
        .toString();
}

// Compared with this executable's own command, so a copy that moved does not count as registered.
bool progIdOpensThisExecutable()
{
    return classesRootDefault(kProgId + QStringLiteral("\\shell\\open\\command")) == openCommand();
}

// Whether the machine-wide record names the program: only then is there anything for an
// elevated re-run to undo.
bool machineRecordNamesTorrentApp()
{
    return classesRootDefault(QStringLiteral(".torrent")) == kProgId && progIdOpensThisExecutable();
}

bool machineRecordNamesMagnetApp()
{
    return classesRootDefault(QStringLiteral("Magnet")) == kProgId && progIdOpensThisExecutable();
}

// The desktop's own handlers, which need no rights: whatever the registry record got, this is
// what makes the desktop open torrents and magnet links with the program.
void makeDesktopDefault(const QString& mimeType)
{
    // A failure is only logged; the calling set or unset function goes on with its other steps.
    if (!platform::DesktopRegistration().makeDefault(mimeType)) {
        qWarning().noquote() << "could not make Dravik the desktop's handler of" << mimeType;
    }
}

void restoreDesktopDefault(const QString& mimeType)
{
    if (!platform::DesktopRegistration().restoreDefault(mimeType)) {
        qWarning().noquote() << "could not give back the desktop's handler of" << mimeType;
    }
}

} // namespace

// Outside the anonymous namespace, so that their log lines carry the plain signature.
static void writeProgIdKeys(platform::RegistryKey& key)
{
    // Writes at the key's current group; the three endGroup calls return to that group, so the
    // caller's next setValue lands where it started.
    key.setValue(kDefaultValue, kProgId);
    key.beginGroup(QStringLiteral("DefaultIcon"));
    key.setValue(kDefaultValue, icon());
    key.endGroup();
    key.beginGroup(QStringLiteral("shell"));
    key.beginGroup(QStringLiteral("open"));
    key.setValue(kDefaultValue, kOpenVerb);
    key.beginGroup(QStringLiteral("command"));
    key.setValue(kDefaultValue, openCommand());
    key.endGroup();
    key.endGroup();
    key.endGroup();
}

static void restoreAssociationBackup(platform::RegistryKey& key)
{
    // The former handler is moved back into the default value and its backup removed; without a
    // backup no earlier handler was recorded to put back.
    if (key.contains(kBackupValue)) {
        key.setValue(kDefaultValue, key.value(kBackupValue));
        key.remove(kBackupValue);
    } else {
        key.remove(QString());
    }
}

static void associateApp(const QString& key, const QString& elevateArg, quint64 hwnd)
{
    if (classesRootDefault(kProgId) == kDisplayName && classesRootDefault(key) == kProgId &&
        progIdOpensThisExecutable()) {
        qDebug().noquote() << Q_FUNC_INFO;
        return;
    }
    // Returns after the relaunch; the caller still writes the per-user keys and the desktop
    // handler in this process.
    if (!isUserAdmin()) {
        runWithPrivileges(elevateArg, hwnd);
        return;
    }
    qDebug().noquote().nospace() << Q_FUNC_INFO << " with admin rights";
    platform::RegistryKey classes(kClassesRoot);
    classes.beginGroup(key);
    // Only a different, non-empty former handler is backed up, so a repeated run keeps the
    // original backup, such as "OtherApp.torrent", instead of overwriting it with the program's
    // own ProgId.
    const QString former = classes.value(kDefaultValue).toString();
    if (!former.isEmpty() && former != kProgId) {
        classes.setValue(kBackupValue, former);
    }
    classes.setValue(kDefaultValue, kProgId);
    classes.setValue(QStringLiteral("Content Type"), kContentType);
    classes.endGroup();

    classes.beginGroup(kProgId);
    writeProgIdKeys(classes);
    // Overwrites the ProgId written first by writeProgIdKeys, leaving the display name as this
    // key's default.
    classes.setValue(kDefaultValue, kDisplayName);
    classes.endGroup();
}

void setDefaultTorrentApp(quint64 hwnd)
{
    qDebug().noquote() << Q_FUNC_INFO;
    associateApp(QStringLiteral(".torrent"), QStringLiteral("--set_as_default_torrent_app"), hwnd);

    // The per-user keys are written whether or not the machine record was.
    platform::RegistryKey userClass(kUserTorrentClass);
    writeProgIdKeys(userClass);

    platform::RegistryKey fileExts(kTorrentFileExts);
    fileExts.setValue(QStringLiteral("UserChoice/ProgId"), kProgId);
    fileExts.setValue(QStringLiteral("OpenWithProgids/") + kProgId, QByteArray());
    fileExts.beginGroup(QStringLiteral("OpenWithList"));
    // The shell's most-recently-used list names its entries by the letters a to z.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const QString name(QLatin1Char{letter});
        if (!fileExts.contains(name)) {
            const QString mruList = QStringLiteral("MRUList");
            fileExts.setValue(name, kOpenWithEntry);
            fileExts.setValue(mruList, name + fileExts.value(mruList).toString());
            break;
        }
    }
    fileExts.endGroup();

    makeDesktopDefault(kContentType);
}

void unsetDefaultTorrentApp(quint64 hwnd)
{
    qDebug().noquote() << Q_FUNC_INFO;
    // An administrator restores the machine record directly; anyone else starts an elevated run
    // only when there is something there to undo.
    if (isUserAdmin()) {
        platform::RegistryKey classKey(kClassesRoot + QStringLiteral("\\.torrent"));
        restoreAssociationBackup(classKey);
    } else if (machineRecordNamesTorrentApp()) {
        runWithPrivileges(QStringLiteral("--unset_as_default_torrent_app"), hwnd);
    }
    platform::RegistryKey userClass(kUserTorrentClass);
    restoreAssociationBackup(userClass);
    // The per-user keys are restored whether or not the machine record was.
    platform::RegistryKey fileExts(kTorrentFileExts);
    restoreAssociationBackup(fileExts);

    restoreDesktopDefault(kContentType);
}

void setDefaultMagnetApp(quint64 hwnd)
{
    qDebug().noquote() << Q_FUNC_INFO;
    associateApp(QStringLiteral("Magnet"), QStringLiteral("--set_as_default_magnet_app"), hwnd);

    // Without rights this write fails silently; the elevated re-run writes it again.
    platform::RegistryKey(kClassesRoot + QStringLiteral("\\Magnet"))
        .setValue(QStringLiteral("URL Protocol"), QString());

    platform::RegistryKey userClass(kUserMagnetClass);
    writeProgIdKeys(userClass);

    makeDesktopDefault(kMagnetScheme);
}

void unsetDefaultMagnetApp(quint64 hwnd)
{
    qDebug().noquote() << Q_FUNC_INFO;
    if (isUserAdmin()) {
        platform::RegistryKey classKey(kClassesRoot + QStringLiteral("\\Magnet"));
        restoreAssociationBackup(classKey);
    } else if (machineRecordNamesMagnetApp()) {
        runWithPrivileges(QStringLiteral("--unset_as_default_magnet_app"), hwnd);
    }
    platform::RegistryKey userClass(kUserMagnetClass);
    restoreAssociationBackup(userClass);

    restoreDesktopDefault(kMagnetScheme);
}

bool isDefaultTorrentApp()
{
    // Asks only the desktop's registration; the registry record is not consulted.
    return platform::DesktopRegistration().isDefault(kContentType);
}

bool isDefaultMagnetApp()
{
    return platform::DesktopRegistration().isDefault(kMagnetScheme);
}

} // namespace utilities
