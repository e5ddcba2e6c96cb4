#include "common/platform/privileges.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace platform {
namespace {

// Set in the environment of every re-run. A re-run gains no rights here, so a re-run that was
// still refused would otherwise start the next one, without end.
const char kRerunMarker[] = "DRAVIK_PRIVILEGED_RERUN";

Privileges* replacementInstance = nullptr;

} // namespace

bool Privileges::isUserAdmin()
{
    return ::geteuid() == 0;
}

bool Privileges::runElevated(const QStringList& arguments, quint64 ownerWindow)
{
    Q_UNUSED(ownerWindow) // no elevation prompt to own here
    if (qEnvironmentVariableIsSet(kRerunMarker)) {
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kRerunMarker), QStringLiteral("1"));
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments);
    process.setWorkingDirectory(QCoreApplication::applicationDirPath());
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

Privileges& Privileges::instance()
{
    static Privileges real;
    return replacementInstance ? *replacementInstance : real;
}

void Privileges::setInstance(Privileges* replacement)
{
    replacementInstance = replacement;
}

} // namespace platform
