#include "torrent/sessioncadence.h"

namespace {

const int kPollMs = 1000;
const int kFiguresMs = 2000;
const int kQuietMs = 10000;
// Polls in a row that found nothing moving before the session counts as quiet.
const int kStillPollsToQuiet = 3;

} // namespace

SessionCadence::SessionCadence(Steps steps) : m_steps(std::move(steps))
{
    connect(&m_poll, &QTimer::timeout, this, [this] { m_steps.poll(); });
    connect(&m_figures, &QTimer::timeout, this, [this] { m_steps.askFigures(); });
}

void SessionCadence::start()
{
    setIntervals(kPollMs, kFiguresMs);
}

void SessionCadence::stop()
{
    m_poll.stop();
    m_figures.stop();
}

void SessionCadence::polled(bool moving)
{
    if (moving) {
        // This poll has just been made: only the figures are asked for anew.
        leaveQuiet(false);
        return;
    }
    if (m_quiet || ++m_stillPolls < kStillPollsToQuiet || !m_poll.isActive()) {
        return;
    }
    m_quiet = true;
    m_steps.setQuiet(true);
    setIntervals(kQuietMs, kQuietMs);
}

void SessionCadence::wake()
{
    leaveQuiet(true);
}

void SessionCadence::leaveQuiet(bool pollNow)
{
    m_stillPolls = 0;
    if (!m_quiet || !m_poll.isActive()) {
        return;
    }
    m_quiet = false;
    m_steps.setQuiet(false);
    setIntervals(kPollMs, kFiguresMs);
    if (pollNow) {
        m_steps.poll();
    }
    m_steps.askFigures();
}

void SessionCadence::setIntervals(int pollMs, int figuresMs)
{
    m_poll.start(pollMs);
    m_figures.start(figuresMs);
}
