#pragma once

#include <QString>

// Starting the program, hidden, when the user logs in: the per-user Run value of the registry
// record and, beside it, the desktop's autostart entry, which is what starts it here.
namespace utilities {

// Whether the autostart entry is there.
bool isAutorunEnabled();
// True when both the registry record and the autostart entry were changed. A failed record keeps
// the entry from being written, not from being removed.
bool setAutorun(bool enable);

// The Run value's data for an executable: its path quoted (it may hold blanks), then the switch.
QString autorunCommandLine(const QString& executable);

} // namespace utilities
