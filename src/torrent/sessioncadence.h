#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// How often the session is asked what changed in its torrents (the poll) and for its figures
// (the status bar's totals, DHT nodes and free space). While anything moves: every second, the
// figures every two. Once a few polls in a row found nothing moving (no transfer, no change), the
// session is quiet and both are asked every ten seconds: idle seeds then cost next to nothing.
// While quiet the session tells of any peer that connects (setQuiet), and the first sign of life
// (wake) brings back the quick cadence at once, asking for both right away. GUI thread.
class SessionCadence : public QObject
{
    Q_OBJECT

public:
    struct Steps
    {
        std::function<void()> poll;
        std::function<void()> askFigures;
        // The session is quiet from now on (true), or no longer (false).
        std::function<void(bool)> setQuiet;
    };
    explicit SessionCadence(Steps steps);

    void start();
    void stop();
    // After each poll: whether it found anything moving.
    void polled(bool moving);
    // Something happened in the session.
    void wake();
    bool quiet() const { return m_quiet; }

private:
    void leaveQuiet(bool pollNow);
    void setIntervals(int pollMs, int figuresMs);

    Steps m_steps;
    QTimer m_poll;
    QTimer m_figures;
    int m_stillPolls = 0;
    bool m_quiet = false;
};
