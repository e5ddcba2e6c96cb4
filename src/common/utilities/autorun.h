#pragma once

#include <QString>

// The per-user Run value that starts the program, hidden, when the user logs in.
namespace utilities {

bool isAutorunEnabled();
// True when the registry reports no error afterwards.
bool setAutorun(bool enable);

// The Run value's data for an executable: its path quoted (it may hold blanks), then the switch.
QString autorunCommandLine(const QString& executable);

} // namespace utilities
