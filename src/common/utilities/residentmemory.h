#pragma once

#include <QtGlobal>

namespace utilities {

// A process's resident memory in bytes: all of it, and the anonymous part (heap and stacks, what
// no file or shared memory backs). -1 where it cannot be read.
struct ResidentMemory
{
    qint64 total = -1;
    qint64 anonymous = -1;
};

// Of the process `pid`, or of this one when `pid` is 0 (Linux: /proc/<pid>/statm).
ResidentMemory residentMemory(qint64 pid = 0);

} // namespace utilities
