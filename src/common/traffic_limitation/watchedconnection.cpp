#include "common/traffic_limitation/watchedconnection.h"

#include <algorithm>
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace traffic_limitation {
namespace {

bool tcpInfo(int fd, tcp_info* info)
{
    socklen_t length = sizeof(*info);
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &length) == 0 &&
           length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info->tcpi_bytes_received);
}

// Received first, queued second: a byte that arrives between the two only makes it smaller.
qint64 takenBy(int fd, const tcp_info& info)
{
    int queued = 0;
    if (ioctl(fd, SIOCINQ, &queued) != 0) {
        return -1;
    }
    return qint64(info.tcpi_bytes_received) - queued;
}

} // namespace

WatchedConnection::WatchedConnection(quint64 identity, bool tls, QThread* thread)
    : m_identity(identity), m_tls(tls), m_thread(thread)
{}

quint64 WatchedConnection::identityOf(int fd)
{
    struct stat status
    {};
    return fd >= 0 && fstat(fd, &status) == 0 ? quint64(status.st_ino) : 0;
}

qint64 WatchedConnection::bytesTaken(int fd)
{
    tcp_info info{};
    return tcpInfo(fd, &info) ? takenBy(fd, info) : -1;
}

qint64 WatchedConnection::look(int fd)
{
    tcp_info info{};
    if (!tcpInfo(fd, &info)) {
        return -1;
    }
    const qint64 taken = takenBy(fd, info);
    // The server answers only what it has received, and the kernel takes in its acknowledgement
    // before the answer that comes with or after it: the answer begins after what Qt had taken.
    const qint64 acknowledged = qint64(info.tcpi_bytes_acked);
    if (acknowledged > m_lastAcknowledged && taken >= 0) {
        m_lastAcknowledged = acknowledged;
        m_answerStart.store(taken);
        m_headOpen.store(true);
    }
    return taken;
}

void WatchedConnection::closeHead(int fd)
{
    m_headOpen.store(false);
    tcp_info info{};
    if (tcpInfo(fd, &info)) {
        m_lastAcknowledged = std::max(m_lastAcknowledged, qint64(info.tcpi_bytes_acked));
    }
}

bool WatchedConnection::claimCut()
{
    if (m_cut.exchange(true)) {
        return false;
    }
    m_headOpen.store(false);
    return true;
}

void WatchedConnection::shut(int fd)
{
    ::shutdown(fd, SHUT_RD);
    // What is queued would still be read, one byte per call through Qt's head loop.
    char sink[64 * 1024];
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
}

} // namespace traffic_limitation
