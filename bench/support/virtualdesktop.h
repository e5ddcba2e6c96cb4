#pragma once

// A desktop of the benchmark's own for the real program's window: a virtual X server (Xvfb on a
// display number it picks itself), a window manager (openbox) and, when asked, a tray host
// (trayer), as a user's session has them; all ended with the object. start() points DISPLAY at it
// and sets QT_QPA_PLATFORM=xcb, so the programs started afterwards show real windows there (call
// it after the benchmark's own application object exists, which then stays where it was).
#include <QProcess>
#include <QString>

class VirtualDesktop
{
public:
    ~VirtualDesktop();
    // False, with the reason on stderr, when Xvfb or openbox is missing or did not come up.
    bool start(bool withTray = false);
    QByteArray display() const { return m_display; }

private:
    bool waitForRoot(const char* atom, const char* selection, int timeoutMs);

    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QByteArray m_display;
};
