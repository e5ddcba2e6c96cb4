#pragma once

#include <QByteArray>
#include <QString>

namespace traffic_limitation {

// Whether the program may reach into Qt's private HTTP objects. Their layout is that of the Qt
// the program was built against, and nothing but the version tells whether the Qt that runs is
// that one: the private hooks are used only when it is, and when the build has them at all
// (DRAVIK_QT_PRIVATE_HOOKS). Otherwise heads are bounded through Qt's public interfaces alone
// (see HeaderBlockGuard and HeadReadWatch).
class QtPrivateHooks
{
public:
    // Built with the hooks, and the Qt that runs is the one they were built against.
    static bool usable();
    // Why they are not usable, in words for the log; empty when they are.
    static QString whyNot();
    // The Qt the hooks were built against ("5.15.8"); empty in a build without them.
    static QByteArray builtAgainst();

    // Tests: behave as if `version` were the Qt that runs. Called before the first of the
    // other calls, which decides once for the process.
    static void setRunningVersionForTests(const QByteArray& version);
};

} // namespace traffic_limitation
