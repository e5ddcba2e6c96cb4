#include "privatesessionbus.h"

#include <QList>
#include <QtGlobal>

#include <csignal>
#include <cstdio>

namespace dravik_test {

PrivateSessionBus::PrivateSessionBus()
{
    // The address on the first line, the daemon's pid on the second; the command ends when the
    // daemon has forked away.
    FILE* output = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!output) {
        return;
    }
    QByteArray text;
    char buffer[512];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), output)) > 0) {
        text.append(buffer, int(read));
    }
    pclose(output);
    const QList<QByteArray> lines = text.trimmed().split('\n');
    if (lines.size() < 2) {
        return;
    }
    m_address = lines.at(0).trimmed();
    m_pid = pid_t(lines.at(1).trimmed().toLongLong());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
    }
}

} // namespace dravik_test
