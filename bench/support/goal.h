#pragma once

// A figure beside its goal, printed the same way by every benchmark: the line ends in
// "(goal <= 2x)" (after the line's own note, when it has one) and, when the figure misses the
// goal, in a plain "MISS", so that a reader, or grep, finds every miss at a glance. A figure that
// could not be taken (NaN, a failed run) misses. Shell benchmarks use goal.sh, which prints alike.
#include <QString>

class Goal
{
public:
    // The figure may equal the limit, or must stay strictly on its side.
    static Goal atMost(double limit, const QString& unit = {});
    static Goal below(double limit, const QString& unit = {});
    static Goal atLeast(double limit, const QString& unit = {});
    static Goal above(double limit, const QString& unit = {});
    // From `low` to `high`, both included.
    static Goal within(double low, double high, const QString& unit = {});

    bool isMetBy(double figure) const;
    // "goal <= 2x", "goal < 200 ms", "goal 0.85-1.05x".
    QString text() const;

private:
    enum class Bound
    {
        AtMost,
        Below,
        AtLeast,
        Above,
        Within
    };
    Goal(Bound bound, double low, double high, const QString& unit);

    Bound m_bound;
    double m_low;
    double m_high;
    QString m_unit;
};

// `line`, then "  (note; goal ...)" and "  MISS" when `figure` misses `goal`, and a line break;
// `figure` is the value the goal is about (a ratio, say), which the line itself shows. Returns
// whether the goal was met.
bool printWithGoal(const QString& line, double figure, const Goal& goal, const QString& note = {});
// The same without printing, for benches that put several figures on one line.
QString withGoal(const QString& line, double figure, const Goal& goal, const QString& note = {});
