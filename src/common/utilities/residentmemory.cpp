/*
 * Reads the /proc statm line of a process: its second field is the count of resident pages and its
 * third the count of shared pages, each multiplied by the system page size to give bytes. When the
 * file cannot be opened, a field does not parse or the page size is not positive, both values stay
 * -1.
 */
#include "common/utilities/residentmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace utilities {

ResidentMemory residentMemory(qint64 pid)
{
    ResidentMemory memory;
    QFile statm(pid == 0 ? QStringLiteral("/proc/self/statm")
                         : QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) {
        return memory;
    }
    // Pages: size, resident, shared (file-backed and shared memory), ...
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const long page = sysconf(_SC_PAGESIZE);
    bool residentOk = false;
    bool sharedOk = false;
    const qint64 resident = fields.value(1).toLongLong(&residentOk);
    const qint64 shared = fields.value(2).toLongLong(&sharedOk);
    if (!residentOk || !sharedOk || page <= 0) {
        return memory;
    }
    memory.total = resident * page;
    // With 4096-byte pages, 1000 resident and 300 shared pages give a total of 4096000 bytes and
    // 2867200 anonymous bytes.
    memory.anonymous = (resident - shared) * page;
    return memory;
}

} // namespace utilities
