/*
 * Switches starting at login in two places: the per-user Run value of the registry and the
 * desktop's autostart entry. Only the desktop entry is queried.
 */
#include "common/utilities/autorun.h"

#include "common/platform/desktopregistration.h"
#include "common/platform/registrykey.h"

#include <QCoreApplication>
#include <QDir>

namespace utilities {
namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Dravik");

} // namespace

bool isAutorunEnabled()
{
    return platform::DesktopRegistration().isAutostartEnabled();
}

bool setAutorun(bool enable)
{
    platform::RegistryKey run(kRunKey);
    if (enable) {
        run.setValue(kRunValue, autorunCommandLine(QDir::toNativeSeparators(
                                    QCoreApplication::applicationFilePath())));
    } else {
        run.remove(kRunValue);
    }
    // Read after the write or removal, so it reflects this change.
    const bool recorded = run.status() == QSettings::NoError;
    // Switching off removes the entry even when the record failed: it is what starts the program.
    if (!recorded && enable) {
        return false;
    }
    // setAutostart is evaluated first, so the desktop entry is changed even when the record
    // failed; the result is true only if both succeeded.
    return platform::DesktopRegistration().setAutostart(enable) && recorded;
}

QString autorunCommandLine(const QString& executable)
{
    return QLatin1Char('"') + executable + QStringLiteral("\" -autorun");
}

} // namespace utilities
