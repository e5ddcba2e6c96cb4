#pragma once

#include <QString>

// Sends the process-wide Qt message log to a file in the data directory. Code everywhere logs
// through qDebug()/qWarning()/...; only start-up talks to the logger, to switch it on.
namespace utilities {

// The first call with true opens the log file and installs the handler; once on, logging stays
// on. Calls with false change nothing, so a later call may still switch it on.
void setLoggingEnabled(bool enabled);

// The file the logger writes to, empty while logging is off.
QString logFilePath();

// Picks the log file in the given folder: the largest "Dravik*.txt" still under the size limit,
// else "Dravik.txt" when there is none, else a new numbered name. Exposed for tests.
QString chooseLogFile(const QString& folder);

} // namespace utilities
