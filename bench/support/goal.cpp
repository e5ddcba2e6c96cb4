/*
 * Goal pairs a kind of bound with a low and a high limit; the one-sided factories put one limit in
 * both, and each kind reads only the side it needs. isMetBy tests a figure against it and text
 * renders it, and withGoal and printWithGoal append both to a report line.
 */
#include "goal.h"

#include <cmath>
#include <cstdio>

Goal::Goal(Bound bound, double low, double high, const QString& unit)
    : m_bound(bound), m_low(low), m_high(high), m_unit(unit)
{}

Goal Goal::atMost(double limit, const QString& unit)
{
    return Goal(Bound::AtMost, limit, limit, unit);
}

Goal Goal::below(double limit, const QString& unit)
{
    return Goal(Bound::Below, limit, limit, unit);
}

Goal Goal::atLeast(double limit, const QString& unit)
{
    return Goal(Bound::AtLeast, limit, limit, unit);
}

Goal Goal::above(double limit, const QString& unit)
{
    return Goal(Bound::Above, limit, limit, unit);
}

Goal Goal::within(double low, double high, const QString& unit)
{
    return Goal(Bound::Within, low, high, unit);
}

bool Goal::isMetBy(double figure) const
{
    // A NaN figure fails every kind, Within included.
    if (std::isnan(figure)) {
        return false;
    }
    switch (m_bound) {
    case Bound::AtMost:
        return figure <= m_high;
    case Bound::Below:
        // Strict: 200 meets atMost(200) but not below(200).
        return figure < m_high;
    case Bound::AtLeast:
        return figure >= m_low;
    case Bound::Above:
        return figure > m_low;
    case Bound::Within:
        return figure >= m_low && figure <= m_high;
    }
    // Reached only for a value outside the enum.
    return false;
}

QString Goal::text() const
{
    // Up to six significant digits: 1.5 prints as "1.5" and 200 as "200".
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    switch (m_bound) {
    case Bound::AtMost:
        return QStringLiteral("goal <= ") + number(m_high) + m_unit;
    case Bound::Below:
        return QStringLiteral("goal < ") + number(m_high) + m_unit;
    case Bound::AtLeast:
        return QStringLiteral("goal >= ") + number(m_low) + m_unit;
    case Bound::Above:
        return QStringLiteral("goal > ") + number(m_low) + m_unit;
    case Bound::Within:
        return QStringLiteral("goal ") + number(m_low) + '-' + number(m_high) + m_unit;
    }
    return {};
}

QString withGoal(const QString& line, double figure, const Goal& goal, const QString& note)
{
    // For example, line "x", no note, below(200, " ms") and figure 250 give "x  (goal < 200 ms)
    // MISS".
    QString result = line + QStringLiteral("  (");
    if (!note.isEmpty()) {
        result += note + QStringLiteral("; ");
    }
    result += goal.text() + ')';
    if (!goal.isMetBy(figure)) {
        result += QStringLiteral("  MISS");
    }
    return result;
}

bool printWithGoal(const QString& line, double figure, const Goal& goal, const QString& note)
{
    std::printf("%s\n", qUtf8Printable(withGoal(line, figure, goal, note)));
    std::fflush(stdout);
    // Returns whether the goal was met, so callers can count misses.
    return goal.isMetBy(figure);
}
