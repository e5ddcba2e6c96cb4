#pragma once

#include <QtGlobal>

// The program as the shell's handler of ".torrent" files and "magnet:" links. The registry record
// of the association is written directly with administrator rights (HKEY_CLASSES_ROOT),
// otherwise by an elevated re-run of the program with the matching switch; its per-user keys are
// written in any case. Beside it the desktop's own handlers (platform::DesktopRegistration) are
// set or given back in the calling process: they are what the desktop opens the files and links
// with. `hwnd` is the native handle of the calling window, 0 for none.
namespace utilities {

void setDefaultTorrentApp(quint64 hwnd);
void unsetDefaultTorrentApp(quint64 hwnd);
void setDefaultMagnetApp(quint64 hwnd);
void unsetDefaultMagnetApp(quint64 hwnd);

// Whether the desktop opens the type with this executable; a program that moved counts as not
// registered.
bool isDefaultTorrentApp();
bool isDefaultMagnetApp();

} // namespace utilities
