#pragma once

// How long the GUI thread keeps the user waiting, measured inside the process, for benches that
// run the window in their own process (offscreen): a precise timer on the GUI thread is due every
// few ms and each tick records how late it came, which is how long whatever ran before it held
// the event loop. Ticks come only while the event loop runs (exec, processEvents, a nested
// dialog's loop), so measure over the event loop, not over a call the bench makes itself. A
// bench that runs the real program as a child pings its window instead (WindowPinger).
#include "stallrecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class GuiStallMeter : public QObject
{
public:
    explicit GuiStallMeter(int intervalMs = 5, QObject* parent = nullptr);

    // Starts a fresh record; its times count from here.
    void start();
    void stop();
    const StallRecord& record() const { return m_record; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    StallRecord m_record;
};
