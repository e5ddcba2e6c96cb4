#pragma once

// The stalls of a GUI thread as one meter saw them (GuiStallMeter inside the process,
// WindowPinger from outside): each sample is how long the thread kept a tick or a ping waiting,
// so the longest sample is the longest stall, and each sample over 100 or 200 ms is one stall
// over that bound. The meter's name goes with the figures, so that every line says how they were
// taken.
#include <QString>

#include <vector>

class Goal;

class StallRecord
{
public:
    struct Stall
    {
        double atS; // from the meter's start
        double ms;
    };

    explicit StallRecord(const QString& meter = {});

    void add(double atS, double ms);
    // A ping that got no answer within `waitedMs`: a stall of at least that long.
    void addUnanswered(double atS, double waitedMs);
    void clear();

    const QString& meter() const { return m_meter; }
    int samples() const { return m_samples; }
    int unanswered() const { return m_unanswered; }
    double longestMs() const { return m_longest.ms; }
    double longestAtS() const { return m_longest.atS; }
    int over(double ms) const;
    // Every stall over 100 ms, in order.
    const std::vector<Stall>& longStalls() const { return m_long; }

    // "longest 12.3 ms (at 4.5 s), 0 over 100 ms, 0 over 200 ms"
    QString summary() const;
    // "<label> longest 12.3 ms ...  (<meter>, 812 samples; goal < 200 ms)" and MISS when the
    // longest stall misses `goal`; with DRAVIK_BENCH_STALLS set, each stall over 100 ms follows
    // on a line of its own. Returns whether the goal was met.
    bool print(const QString& label, const Goal& goal) const;

private:
    QString m_meter;
    int m_samples = 0;
    int m_unanswered = 0;
    Stall m_longest{0, 0};
    std::vector<Stall> m_long;
};
