#pragma once

#include <QString>

#include <libtorrent/settings_pack.hpp>

// Loopback only, TCP only (uTP is a tenth as fast between two loopback peers), no DHT, LSD,
// UPnP or NAT-PMP.
void benchLoopbackSettings(lt::settings_pack& pack);

// A private HOME and XDG folders for the program's settings and data; call before QApplication.
QString setUpPrivateFolders();

// CPU seconds used by this process so far, all threads.
double processCpuSeconds();
