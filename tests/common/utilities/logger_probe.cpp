// Switches the log on, writes a warning, then ends with a fatal message, or, given "assert", with
// a failed internal assertion.
#include "common/utilities/assert.h"
#include "common/utilities/logger.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName("Dravik");
    QCoreApplication::setApplicationName("logger_probe");
    QCoreApplication app(argc, argv);
    utilities::setLoggingEnabled(true);
    qWarning("careful");
    if (app.arguments().contains("assert")) {
        const int items = app.arguments().size();
        DRAVIK_ASSERT(items == 0);
        return 0;
    }
    qFatal("the end");
}
