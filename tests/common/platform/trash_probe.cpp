// Moves the one path it is given to the trash, in a process whose home and data folders the
// caller chose; exits 0 when the trash took it, 1 otherwise.
#include "common/platform/desktopintegration.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        return 2;
    }
    return platform::DesktopIntegration::instance().moveToTrash(arguments[1]) ? 0 : 1;
}
