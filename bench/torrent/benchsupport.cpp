/*
 * Shared helpers for the torrent benches: a libtorrent settings pack held to loopback TCP, a
 * private HOME and XDG tree under the temporary folder keyed by this process's id, and the CPU
 * time this process has used. setUpPrivateFolders changes the environment of the whole process, so
 * it has to run before anything reads those variables.
 */
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/resource.h>

void benchLoopbackSettings(lt::settings_pack& pack)
{
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
}

QString setUpPrivateFolders()
{
    const QString root = QDir::tempPath() + QStringLiteral("/dravik-bench-") +
                         QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(root + "/home/.config");
    QDir().mkpath(root + "/home/.local/share");
    QDir().mkpath(root + "/runtime");
    // The runtime folder gets owner-only permissions, the mode the XDG base directory rules
    // require of XDG_RUNTIME_DIR.
    QFile::setPermissions(root + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime"));
    // Offscreen lets QApplication start with no display at all.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return root;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added together, each split into seconds and microseconds; a
    // microsecond sum over one million is carried by the division, e.g. 1 s + 900000 µs and 2 s +
    // 300000 µs give 4.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
