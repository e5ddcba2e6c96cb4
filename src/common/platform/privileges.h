#pragma once

#include <QStringList>

namespace platform {

// Administrator rights and the elevated re-run of the program. On Windows these are the
// Administrators group membership and the "runas" start; here administrator means root, and the
// re-run starts this executable again with the given arguments (no shell, never sudo). Tests
// install a recorder with setInstance().
class Privileges
{
public:
    virtual ~Privileges() = default;

    virtual bool isUserAdmin();
    // Starts the program again with `arguments` without waiting for it; `ownerWindow` owns the
    // elevation prompt where there is one. False when nothing was started.
    virtual bool runElevated(const QStringList& arguments, quint64 ownerWindow);

    static Privileges& instance();
    // Replaces the instance (not owned); null restores the real one.
    static void setInstance(Privileges* replacement);
};

} // namespace platform
