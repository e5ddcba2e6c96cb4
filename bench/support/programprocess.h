#pragma once

// The real program as a child process of a benchmark: started with its output in a log file,
// reaped with the operating system's account of what it used, and given a stored list to work on.
#include <QString>
#include <QStringList>

class QProcess;

#include <sys/types.h>

struct ProcessUsage
{
    bool reaped = false;
    int status = 0;     // as waitpid() tells it
    double cpuS = 0;    // user and system time of all its threads
    double peakMiB = 0; // peak resident memory
    long faults = 0;    // minor page faults
    long switches = 0;  // context switches, voluntary and not
};

// Starts `command` (looked up in PATH) with stdout and stderr into `logFile`; -1 on failure.
pid_t spawnLogged(const QStringList& command, const QString& logFile);

// Waits for `pid` to end.
ProcessUsage reapProcess(pid_t pid);

// The program's stored list (in the data folder of the private folders): the one link, queued,
// so that the program starts downloading it as soon as it runs.
void storeQueuedLink(const QString& url);

// A private session bus in `bus` for the program's launcher entry, its address in
// DBUS_SESSION_BUS_ADDRESS for the programs started afterwards; false without dbus-daemon.
bool startSessionBus(QProcess& bus);
