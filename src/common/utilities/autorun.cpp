#include "common/utilities/autorun.h"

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
    return !platform::RegistryKey(kRunKey).value(kRunValue).toString().isEmpty();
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
    return run.status() == QSettings::NoError;
}

QString autorunCommandLine(const QString& executable)
{
    return QLatin1Char('"') + executable + QStringLiteral("\" -autorun");
}

} // namespace utilities
