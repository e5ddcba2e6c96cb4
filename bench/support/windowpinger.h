#pragma once

// How long the real program's window keeps the user waiting, measured from outside as a window
// manager measures it: a _NET_WM_PING message to the window, one at a time. Qt answers it (to the
// root window) from the GUI thread's event loop, so an answer's latency is how long that thread
// was busy: about 1 ms when idle. For benches that run the program as a child under an X server
// (VirtualDesktop, or the one DISPLAY names) with QT_QPA_PLATFORM=xcb. What a thread of the
// program's own answers (the instance socket) says nothing about the window.
//
// One connection to the X server, used by one thread at a time: between start() and stop() only
// the pinging thread uses it.
#include "stallrecord.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

struct _XDisplay;

class WindowPinger
{
public:
    // Connects to `display`, or to the one DISPLAY names.
    explicit WindowPinger(const QByteArray& display = {});
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // Waits up to `timeoutMs` for a viewable window of process `pid` (its _NET_WM_PID) and pings
    // that one from then on; of several, the largest (the main window rather than a tray icon).
    bool findWindow(qint64 pid, int timeoutMs);
    // The same for a viewable window titled `title` exactly.
    bool findWindowTitled(const QString& title, int timeoutMs);
    unsigned long window() const { return m_window; }

    // One ping: the answer's latency in ms, or -1 when none came within `timeoutMs`.
    double ping(int timeoutMs = 10000);

    // Pings on a thread of its own, one after another with `intervalMs` between an answer and
    // the next ping, into a fresh record; a ping unanswered after `timeoutMs` counts as a stall of
    // that long. Stop before the program ends: a ping still unanswered at stop() counts with the
    // time it waited.
    void start(int intervalMs = 5, int timeoutMs = 10000);
    const StallRecord& stop();
    const StallRecord& record() const { return m_record; }

private:
    enum class Answer
    {
        Answered,
        TimedOut,
        Stopped
    };
    Answer sendAndWait(int timeoutMs, double* ms);
    unsigned long findOnce(qint64 pid, const QString& title);

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    unsigned long m_window = 0;
    unsigned long m_protocols = 0;
    unsigned long m_ping = 0;
    unsigned long m_serial = 0;
    StallRecord m_record{QStringLiteral("_NET_WM_PING on the window")};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
