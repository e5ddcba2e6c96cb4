#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace dravik_test {

// A D-Bus session bus of the test's own (dbus-daemon --session --fork), made the process's
// session bus through DBUS_SESSION_BUS_ADDRESS. Build it before anything connects to the bus;
// the daemon ends with the object.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    bool isRunning() const { return m_pid > 0; }
    QByteArray address() const { return m_address; }

private:
    QByteArray m_address;
    pid_t m_pid = 0;
};

} // namespace dravik_test
