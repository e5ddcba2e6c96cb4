/*
 * Accumulates stall samples from one meter. Every sample is counted and may become the longest,
 * but only those over 100 ms are kept, in arrival order. over() can therefore count only from
 * those kept stalls, and print() checks the longest stall against a goal.
 */
#include "stallrecord.h"

#include "goal.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kLongStallMs = 100;

} // namespace

StallRecord::StallRecord(const QString& meter) : m_meter(meter) {}

void StallRecord::add(double atS, double ms)
{
    ++m_samples;
    // The comparison is strict, so of two equal stalls the earlier one stays the longest.
    if (ms > m_longest.ms) {
        m_longest = {atS, ms};
    }
    if (ms > kLongStallMs) {
        m_long.push_back({atS, ms});
    }
}

void StallRecord::addUnanswered(double atS, double waitedMs)
{
    // An unanswered ping counts twice over: once in its own tally, and once as an ordinary sample
    // with its wait, so it can become the longest or be kept as a long stall.
    ++m_unanswered;
    add(atS, waitedMs);
}

void StallRecord::clear()
{
    *this = StallRecord(m_meter);
}

int StallRecord::over(double ms) const
{
    // Only the kept stalls are counted, and all of them are over 100 ms, so any bound below 100
    // gives the same count as over(100).
    return int(std::count_if(m_long.begin(), m_long.end(),
                             [ms](const Stall& stall) { return stall.ms > ms; }));
}

QString StallRecord::summary() const
{
    QString text = QStringLiteral("longest %1 ms (at %2 s), %3 over 100 ms, %4 over 200 ms")
                       .arg(m_longest.ms, 0, 'f', 1)
                       .arg(m_longest.atS, 0, 'f', 1)
                       .arg(over(100))
                       .arg(over(200));
    if (m_unanswered > 0) {
        text += QStringLiteral(", %1 unanswered").arg(m_unanswered);
    }
    return text;
}

bool StallRecord::print(const QString& label, const Goal& goal) const
{
    // A record without a sample measured nothing: that misses too.
    const double figure = m_samples > 0 ? m_longest.ms : qQNaN();
    const bool met = printWithGoal(label + summary(), figure, goal,
                                   QStringLiteral("%1, %2 samples").arg(m_meter).arg(m_samples));
    // With the variable set, each kept stall prints on its own line after the goal line.
    if (qEnvironmentVariableIsSet("DRAVIK_BENCH_STALLS")) {
        for (const Stall& stall : m_long) {
            std::printf("    stall %.1f ms at %.2f s\n", stall.ms, stall.atS);
        }
    }
    return met;
}
