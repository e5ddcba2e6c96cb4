/*
 * Measures a window's responsiveness from outside, over an Xlib connection of its own. The
 * constructor connects and listens on the root window, where replies arrive. findWindow or
 * findWindowTitled then walk the window tree to pick the target. sendAndWait sends one numbered
 * _NET_WM_PING and waits for the reply carrying the same number. ping() does this once, while
 * start() runs a thread that pings in a loop into the stall record until stop() raises the flag
 * and joins it.
 */
#include "windowpinger.h"

#include <chrono>
#include <sys/select.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Windows come and go while the tree is walked: an error about one that has gone is no reason to
// end the benchmark, which is what Xlib's own handler does.
int ignoreError(Display*, XErrorEvent*)
{
    // The constructor installs this handler with XSetErrorHandler, which applies process-wide, so
    // it silences X errors on every connection.
    return 0;
}

struct Candidate
{
    Window window = 0;
    // Starting at -1 lets any matching window, even one of zero size, beat the empty candidate.
    long area = -1;
};

QString titleOf(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString title;
    // The UTF-8 _NET_WM_NAME is tried first, up to 1024 32-bit units, and `count` is then its
    // length in bytes. Without it, the older name comes from XFetchName in the local encoding.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = QString::fromLocal8Bit(name);
        XFree(name);
    }
    return title;
}

qint64 pidOf(Display* display, Window window)
{
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(display, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib hands back 32-bit items as C longs in memory, which is why the pid is read through
        // an unsigned long.
        if (format == 32 && count == 1) {
            pid = qint64(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// The top-level windows lie below the root, or one level lower inside a window manager's frame.
void walk(Display* display, Window parent, int depth, qint64 pid, const QString& title,
          Candidate* best)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished mid-walk makes the query fail, and its subtree is simply left out.
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes)) {
            continue;
        }
        // Only viewable windows can match, but the walk still descends into hidden ones.
        if (attributes.map_state == IsViewable) {
            // A positive pid selects by _NET_WM_PID, and anything else selects by exact title.
            // findWindowTitled passes -1 to force the title match.
            const bool matches = pid > 0 ? pidOf(display, children[i]) == pid
                                         : titleOf(display, children[i]) == title;
            // The area is multiplied as a long. A 1280x800 main window, at 1024000, beats a 24x24
            // tray icon at 576.
            const long area = long(attributes.width) * attributes.height;
            if (matches && area > best->area) {
                *best = {children[i], area};
            }
        }
        // The calls at depths 0, 1 and 2 examine the root's children, grandchildren and
        // great-grandchildren. Nothing deeper is ever looked at.
        if (depth < 2) {
            walk(display, children[i], depth + 1, pid, title, best);
        }
    }
    if (children) {
        XFree(children);
    }
}

} // namespace

WindowPinger::WindowPinger(const QByteArray& display)
{
    XSetErrorHandler(ignoreError);
    // An empty name passes null, which makes Xlib use DISPLAY.
    m_display = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!m_display) {
        return;
    }
    m_root = DefaultRootWindow(m_display);
    // The answer goes to the root window with the masks a window manager selects there; a
    // window manager holds the redirect, so take the notify masks.
    XSelectInput(m_display, m_root, StructureNotifyMask | SubstructureNotifyMask);
    // Both atoms are interned once here and used both to send pings and to recognise replies.
    m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
}

WindowPinger::~WindowPinger()
{
    // A running thread still uses the connection, so it is stopped before the display is closed.
    if (m_thread.joinable()) {
        stop();
    }
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

unsigned long WindowPinger::findOnce(qint64 pid, const QString& title)
{
    Candidate best;
    walk(m_display, m_root, 0, pid, title, &best);
    return best.window;
}

bool WindowPinger::findWindow(qint64 pid, int timeoutMs)
{
    if (!m_display) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    // Because this is a do/while, at least one walk happens even with a zero timeout. The tree is
    // walked again every 20 ms, since the window may map late.
    do {
        m_window = findOnce(pid, QString());
        if (m_window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (msSince(start) < timeoutMs);
    return false;
}

bool WindowPinger::findWindowTitled(const QString& title, int timeoutMs)
{
    if (!m_display) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    do {
        m_window = findOnce(-1, title);
        if (m_window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (msSince(start) < timeoutMs);
    return false;
}

WindowPinger::Answer WindowPinger::sendAndWait(int timeoutMs, double* ms)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = m_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_ping);
    // The second field carries a serial that the reply echoes back. This is how a late reply to an
    // earlier, timed-out ping is told apart from the current one.
    event.xclient.data.l[1] = long(++m_serial);
    event.xclient.data.l[2] = long(m_window);
    const Clock::time_point sent = Clock::now();
    // With an empty event mask, the event goes to the client that created the window, that is, to
    // the program.
    XSendEvent(m_display, m_window, False, NoEventMask, &event);
    // The flush puts the message on the wire right after the send time is taken.
    XFlush(m_display);
    for (;;) {
        // Every queued event is drained. Anything that is not this ping's reply, such as structure
        // notifications from the root window or stale replies, is discarded.
        while (XPending(m_display)) {
            XEvent reply;
            XNextEvent(m_display, &reply);
            if (reply.type == ClientMessage && reply.xclient.message_type == m_protocols &&
                Atom(reply.xclient.data.l[0]) == m_ping &&
                static_cast<unsigned long>(reply.xclient.data.l[1]) == m_serial) {
                *ms = msSince(sent);
                return Answer::Answered;
            }
        }
        *ms = msSince(sent);
        if (*ms >= timeoutMs) {
            return Answer::TimedOut;
        }
        // The stop flag is checked only after the timeout, so a stop is noticed within one 5 ms
        // wait of select.
        if (m_stop.load()) {
            return Answer::Stopped;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(m_display), &readable);
        timeval wait{0, 5000}; // wakes for an answer at once, for a stop within 5 ms
        select(ConnectionNumber(m_display) + 1, &readable, nullptr, nullptr, &wait);
    }
}

double WindowPinger::ping(int timeoutMs)
{
    // Without a connection or a chosen window, there is nothing to ping and the result is -1.
    if (!m_display || !m_window) {
        return -1;
    }
    double ms = 0;
    return sendAndWait(timeoutMs, &ms) == Answer::Answered ? ms : -1;
}

void WindowPinger::start(int intervalMs, int timeoutMs)
{
    if (m_thread.joinable()) {
        stop();
    }
    // The record and the flag are reset even when no thread starts, so a later stop() returns an
    // empty record. The flag must be cleared before the thread starts, or the thread would exit at
    // once.
    m_record.clear();
    m_stop = false;
    if (!m_display || !m_window) {
        return;
    }
    m_thread = std::thread([this, intervalMs, timeoutMs] {
        const Clock::time_point start = Clock::now();
        while (!m_stop.load()) {
            // Each sample is stamped when its ping is sent, in seconds since the thread started.
            // For example, 2500 ms becomes 2.5.
            const double at = msSince(start) / 1e3;
            double ms = 0;
            switch (sendAndWait(timeoutMs, &ms)) {
            case Answer::Answered:
                m_record.add(at, ms);
                break;
            case Answer::TimedOut:
                // A ping with no answer within the timeout counts as a stall of at least that
                // wait, for example 10000 ms.
                m_record.addUnanswered(at, ms);
                break;
            case Answer::Stopped:
                // A ping cut short by stop() still counts with the time it waited, and then the
                // thread ends.
                m_record.add(at, ms);
                return;
            }
            const Clock::time_point pause = Clock::now();
            // The pause goes in 1 ms steps, so a long interval does not delay a stop.
            while (!m_stop.load() && msSince(pause) < intervalMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
}

const StallRecord& WindowPinger::stop()
{
    // The flag is raised before the join. The thread then exits within about 5 ms from inside
    // sendAndWait, or 1 ms from inside the pause.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // After the join, no thread writes the record any longer, so the caller can read it as it
    // stands.
    return m_record;
}
