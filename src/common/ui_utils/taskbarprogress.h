#pragma once

#include "common/platform/taskbarbutton.h"

#include <qwindowdefs.h>

#include <limits>
#include <memory>

// The overall progress on the main window's task bar entry. It shows a normal bar from the
// first progress above 0 until 100, and no bar from 100 on; 0 and below, and a value given
// again, change nothing.
class TaskbarProgress
{
public:
    // Where no taskbar announces the window's button (Linux), the progress is attached at once.
    TaskbarProgress();
    ~TaskbarProgress();

    // The taskbar created the window's button (again): publish to it from now on.
    void attach(WId window);
    // The same with a given button (tests record the calls).
    void attach(WId window, std::unique_ptr<platform::TaskbarButton> button);
    void setProgress(int value);
    void release();

    // The registered window message that announces the button; 0 where there is none.
    static unsigned int taskbarButtonCreatedMessage();

private:
    std::unique_ptr<platform::TaskbarButton> m_list;
    bool m_shown = false;
    WId m_window = 0;
    int m_maximum = 100;
    static constexpr int kNoValue = std::numeric_limits<int>::min();
    int m_lastValue = kNoValue;
};
