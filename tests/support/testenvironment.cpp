/*
 * Points HOME and the four XDG folders at a fresh temporary tree and keeps that tree's path in a
 * file-level variable, so the static root() can hand it out without an instance. The other two
 * accessors only read environment variables given to the test.
 */
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace dravik_test {
namespace {

QString rootPath;

void setFolder(const char* variable, const QString& path)
{
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
}

} // namespace

TestEnvironment::TestEnvironment()
    : m_root(QDir::tempPath() + QStringLiteral("/dravik-test-XXXXXX"))
{
    if (!m_root.isValid()) {
        // An invalid root has an empty path, which would put the folders at the filesystem root,
        // so the process stops.
        std::abort();
    }
    rootPath = m_root.path();
    setFolder("HOME", rootPath + QStringLiteral("/home"));
    setFolder("XDG_CONFIG_HOME", rootPath + QStringLiteral("/home/.config"));
    setFolder("XDG_DATA_HOME", rootPath + QStringLiteral("/home/.local/share"));
    setFolder("XDG_CACHE_HOME", rootPath + QStringLiteral("/home/.cache"));
    const QString runtime = rootPath + QStringLiteral("/runtime");
    setFolder("XDG_RUNTIME_DIR", runtime);
    // Owner-only access (0700), the mode a runtime directory is expected to have.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

QString TestEnvironment::root()
{
    return rootPath;
}

QString TestEnvironment::executable()
{
    return qEnvironmentVariable("DRAVIK_EXECUTABLE");
}

QString TestEnvironment::dataFolder()
{
    return qEnvironmentVariable("DRAVIK_TEST_DATA");
}

} // namespace dravik_test
