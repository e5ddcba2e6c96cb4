#pragma once

#include <QString>
#include <QTemporaryDir>

namespace dravik_test {

// Gives the test process its own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR under one temporary folder, so settings, the data folder, the trash and the
// single-instance socket never touch the user's or another test's. Build it before the
// application object.
class TestEnvironment
{
public:
    TestEnvironment();

    // The temporary root folder (removed at exit).
    static QString root();
    // The path of the dravik executable built with the tests.
    static QString executable();
    // The source folder of the running test (for fixture files).
    static QString dataFolder();

private:
    QTemporaryDir m_root;
};

} // namespace dravik_test
