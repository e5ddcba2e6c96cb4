/*
 * Turns a precise GUI-thread timer into stall samples. start() resets the record, the clock and
 * the last tick together, and each tick then records how far past its interval it came.
 */
#include "guistallmeter.h"

#include <algorithm>

GuiStallMeter::GuiStallMeter(int intervalMs, QObject* parent)
    : QObject(parent), m_record(QStringLiteral("GUI-thread timer every %1 ms").arg(intervalMs))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &GuiStallMeter::tick);
}

void GuiStallMeter::start()
{
    m_record.clear();
    m_clock.start();
    m_lastTickNs = 0;
    m_timer.start();
}

void GuiStallMeter::stop()
{
    m_timer.stop();
}

void GuiStallMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // With a 5 ms interval, ticks 23 ms apart give 18 ms. An early tick gives 0, never a negative
    // stall.
    const double lateMs = std::max(0.0, double(now - m_lastTickNs) / 1e6 - m_timer.interval());
    // Stamped where the stall began, as a reader looks for its cause there.
    m_record.add(double(m_lastTickNs) / 1e9, lateMs);
    m_lastTickNs = now;
}
