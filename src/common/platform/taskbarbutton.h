#pragma once

#include <QtGlobal>

#include <memory>

namespace platform {

// The progress shown on the program's task bar or dock entry. On Windows this is the taskbar
// button (ITaskbarList3); on Linux the Unity launcher entry that docks and task managers read.
class TaskbarButton
{
public:
    // The taskbar's own state values.
    enum State
    {
        NoProgress = 0,
        Indeterminate = 0x1,
        Normal = 0x2,
        Error = 0x4,
        Paused = 0x8,
    };

    virtual ~TaskbarButton() = default;

    virtual void setProgressState(State state) = 0;
    virtual void setProgressValue(quint64 completed, quint64 total) = 0;

    // The button of the platform for the window; null where there is none.
    static std::unique_ptr<TaskbarButton> create(quintptr window);
};

} // namespace platform
