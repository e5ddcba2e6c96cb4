#pragma once

#include <QtGlobal>

// The program as the shell's handler of ".torrent" files and "magnet:" links: the registry keys
// of the association, written directly with administrator rights (HKEY_CLASSES_ROOT), otherwise
// by an elevated re-run of the program with the matching switch; the per-user keys are written
// in any case. `hwnd` is the native handle of the calling window, 0 for none.
namespace utilities {

void setDefaultTorrentApp(quint64 hwnd);
void unsetDefaultTorrentApp(quint64 hwnd);
void setDefaultMagnetApp(quint64 hwnd);
void unsetDefaultMagnetApp(quint64 hwnd);

// Exact comparisons: a program that moved counts as not registered.
bool isDefaultTorrentApp();
bool isDefaultMagnetApp();

} // namespace utilities
