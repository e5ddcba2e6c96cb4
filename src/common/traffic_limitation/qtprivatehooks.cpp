/*
 * Decides once per process whether the hooks into Qt's private objects fit the Qt that runs, by
 * comparing the Qt version they were compiled against with qVersion(), or with a version a test
 * set first. usable() keeps the answer in a function static; whyNot() words the reason for the
 * log.
 */
#include "common/traffic_limitation/qtprivatehooks.h"

#include <QCoreApplication>

namespace traffic_limitation {
namespace {

// Set by a test before any request is made, only read afterwards.
QByteArray& pretendedVersion()
{
    static QByteArray version;
    return version;
}

QByteArray runningVersion()
{
    // An empty pretended version means no test set one, so the real runtime version is used.
    return pretendedVersion().isEmpty() ? QByteArray(qVersion()) : pretendedVersion();
}

} // namespace

bool QtPrivateHooks::usable()
{
    // Worked out on the first call only: a later setRunningVersionForTests() no longer changes it.
    static const bool usable = !builtAgainst().isEmpty() && runningVersion() == builtAgainst();
    return usable;
}

QString QtPrivateHooks::whyNot()
{
    if (builtAgainst().isEmpty()) {
        return QStringLiteral("this build has no hooks into Qt's private objects");
    }
    // Built with hooks but the versions differ, e.g. "5.15.2" running against "5.15.8".
    if (!usable()) {
        return QStringLiteral("Qt %1 runs, but this program was built against Qt %2")
            .arg(QString::fromLatin1(runningVersion()), QString::fromLatin1(builtAgainst()));
    }
    return QString();
}

QByteArray QtPrivateHooks::builtAgainst()
{
#if DRAVIK_QT_PRIVATE_HOOKS
    // The compile-time version string of the Qt headers used.
    return QByteArrayLiteral(QT_VERSION_STR);
#else
    return QByteArray();
#endif
}

void QtPrivateHooks::setRunningVersionForTests(const QByteArray& version)
{
    pretendedVersion() = version;
}

} // namespace traffic_limitation
