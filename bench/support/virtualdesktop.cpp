/*
 * Brings up a private X desktop in stages, each waited on before the next starts. First Xvfb
 * reports its display number, and DISPLAY and the xcb platform are exported. Then openbox must put
 * its sign of life on the root window, and trayer, when asked for, must own the tray selection.
 * The destructor ends the three processes in the reverse order.
 */
#include "virtualdesktop.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <X11/Xlib.h>

namespace {

void end(QProcess& process)
{
    // A process that was never started, such as the tray when none was asked for, is skipped.
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    // It gets a terminate signal and 5 s to exit, and only then a kill followed by another wait.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

VirtualDesktop::~VirtualDesktop()
{
    // The clients end before the X server they are connected to.
    end(m_tray);
    end(m_windowManager);
    end(m_server);
}

bool VirtualDesktop::start(bool withTray)
{
    // Xvfb picks a free display number and writes it on the descriptor it is given.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // "-displayfd 1" makes Xvfb write its display number on standard output. Keeping the channels
    // separate leaves stderr readable for the failure message. "-noreset" keeps the server from
    // resetting when its last client disconnects.
    m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                            "1280x800x24", "-noreset"});
    if (!m_server.waitForStarted()) {
        std::fprintf(stderr, "Xvfb did not start (install-deps.sh installs xvfb)\n");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // The loop waits for a whole line, 15 s or Xvfb's exit, whichever comes first, checking every
    // 100 ms.
    while (!m_server.canReadLine() && waited.elapsed() < 15000 &&
           m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(100);
    }
    const QByteArray number = m_server.readLine().trimmed();
    if (number.isEmpty()) {
        std::fprintf(stderr, "Xvfb named no display: %s\n",
                     m_server.readAllStandardError().constData());
        return false;
    }
    // A reported "7" becomes ":7".
    m_display = ':' + number;
    qputenv("DISPLAY", m_display);
    qputenv("QT_QPA_PLATFORM", "xcb");

    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(QStringLiteral("openbox"), {"--sm-disable"});
    // waitForStarted only shows that openbox was launched. The root property shows that it has
    // actually taken over the display.
    if (!m_windowManager.waitForStarted() ||
        !waitForRoot("_NET_SUPPORTING_WM_CHECK", nullptr, 15000)) {
        std::fprintf(stderr, "openbox did not start (install-deps.sh installs openbox)\n");
        return false;
    }
    if (withTray) {
        m_tray.start(QStringLiteral("trayer"),
                     {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "96",
                      "--heighttype", "pixel", "--height", "32"});
        // A null atom switches waitForRoot to checking the owner of the tray selection for screen
        // 0.
        if (!m_tray.waitForStarted() || !waitForRoot(nullptr, "_NET_SYSTEM_TRAY_S0", 15000)) {
            std::fprintf(stderr, "trayer did not start a tray\n");
            return false;
        }
    }
    return true;
}

// Until the root window holds `atom` (a window manager's sign of life) or `selection` has an
// owner (a tray host's).
bool VirtualDesktop::waitForRoot(const char* atom, const char* selection, int timeoutMs)
{
    // This opens a connection of its own, separate from the application's, on every call and
    // closes it on return.
    Display* display = XOpenDisplay(m_display.constData());
    if (!display) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    bool found = false;
    while (!found && waited.elapsed() < timeoutMs) {
        if (atom) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Only one 32-bit item is requested. A missing property leaves `count` at 0, so any
            // returned item counts as found.
            XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, atom, False), 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data);
            found = count > 0;
            if (data) {
                XFree(data);
            }
        } else {
            // A nonzero owner means some client has claimed the selection.
            found = XGetSelectionOwner(display, XInternAtom(display, selection, False)) != 0;
        }
        if (!found) {
            // It polls every 20 ms, so a 15000 ms timeout allows about 750 attempts.
            QThread::msleep(20);
        }
    }
    XCloseDisplay(display);
    return found;
}
