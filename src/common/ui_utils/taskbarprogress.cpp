#include "common/ui_utils/taskbarprogress.h"

TaskbarProgress::TaskbarProgress()
{
#ifndef Q_OS_WIN
    attach(0);
#endif
}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::attach(WId window)
{
    attach(window, platform::TaskbarButton::create(window));
}

void TaskbarProgress::attach(WId window, std::unique_ptr<platform::TaskbarButton> button)
{
    release();
    m_window = window;
    m_list = std::move(button);
    // A new button starts without a bar.
    m_shown = false;
    m_lastValue = kNoValue;
}

void TaskbarProgress::setProgress(int value)
{
    // The model reports the overall progress on every change of any download, mostly with the
    // value it had: a repeated 100 would show and take away the bar each time.
    if (!m_list || value == m_lastValue) {
        return;
    }
    m_lastValue = value;
    if (value > 0) {
        if (!m_shown) {
            m_list->setProgressState(platform::TaskbarButton::Normal);
            m_shown = true;
        }
        m_list->setProgressValue(quint64(value), quint64(m_maximum));
    }
    if (value >= m_maximum) {
        m_list->setProgressState(platform::TaskbarButton::NoProgress);
        m_shown = false;
    }
}

void TaskbarProgress::release()
{
    m_list.reset();
}

unsigned int TaskbarProgress::taskbarButtonCreatedMessage()
{
    // Windows registers "TaskbarButtonCreated"; no other platform announces the button.
    return 0;
}
