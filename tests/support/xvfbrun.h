#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>
#include <vector>

namespace dravik_test {

// Tests of trays, clipboards and real key presses need an X server: without one, the test runs
// itself again under a virtual one of its own. The display number is searched from one of this
// process's own, away from servers of parallel tests. Call first in main.
inline void runUnderOwnXServer(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QByteArray start = QByteArray::number(100 + getpid() % 5000);
    std::vector<char*> arguments = {
        const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
        const_cast<char*>("-n"),       const_cast<char*>(start.constData()),
        const_cast<char*>("-s"),       const_cast<char*>("-screen 0 1280x800x24")};
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    execvp("xvfb-run", arguments.data());
    qFatal("xvfb-run could not be started");
}

} // namespace dravik_test
