#include "common/platform/instanceserver.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

const qint64 kHeaderBytes = qint64(sizeof(quint32));
const int kAcceptRetryMs = 100;

qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

quint32 frameLength(const QByteArray& frame)
{
    return qFromBigEndian<quint32>(frame.constData());
}

} // namespace

bool InstanceServer::peerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

InstanceServer::InstanceServer(std::vector<int> listeners, Callbacks callbacks)
    : m_listeners(std::move(listeners)), m_callbacks(std::move(callbacks))
{
    m_wake = m_wakeWrite = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int ends[2];
    if (m_wake < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wake = ends[0];
        m_wakeWrite = ends[1];
    }
    if (m_wake < 0) {
        qWarning() << "InstanceServer: no descriptor to wake its thread with ("
                   << std::strerror(errno) << "); it looks for its stop every" << kIdleCheckMs
                   << "ms";
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        qWarning() << "InstanceServer: cannot start its thread (" << e.what()
                   << "); later starts cannot hand their links over to this instance";
    }
}

InstanceServer::~InstanceServer()
{
    stopTaking();
    const std::lock_guard<std::mutex> locked(m_awaitingLock);
    for (const auto& awaiting : m_awaiting) {
        ::close(awaiting.second.fd);
    }
    m_awaiting.clear();
    if (m_wakeWrite >= 0 && m_wakeWrite != m_wake) {
        ::close(m_wakeWrite);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

void InstanceServer::stopTaking()
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_stopping = true;
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    for (Connection& connection : m_connections) {
        takeLastConfirmation(connection);
        close(connection);
    }
    m_connections.clear();
    for (const int fd : m_listeners) {
        ::close(fd);
    }
    m_listeners.clear();
}

void InstanceServer::answer(quint64 id, Result result, const QString& why)
{
    QByteArray reason = why.toUtf8();
    if (reason.size() > kMaxReasonBytes) {
        reason.truncate(kMaxReasonBytes);
    }
    QByteArray frame(1 + int(sizeof(quint32)), Qt::Uninitialized);
    frame[0] = char(result);
    qToBigEndian(quint32(reason.size()), frame.data() + 1);
    frame += reason;
    int fd = -1;
    bool wasFull = false;
    {
        const std::lock_guard<std::mutex> locked(m_awaitingLock);
        const auto it = m_awaiting.find(id);
        if (it == m_awaiting.end()) {
            return;
        }
        fd = it->second.fd;
        wasFull = int(m_awaiting.size()) >= kMaxAwaiting;
        m_awaiting.erase(it);
    }
    // The later start only reads from now on: a frame this small fits in the socket's buffer.
    (void)!::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    if (wasFull) {
        wake(); // it may accept again
    }
}

void InstanceServer::take(Connection& connection)
{
    const quint64 id = ++m_lastId;
    {
        const std::lock_guard<std::mutex> locked(m_awaitingLock);
        m_awaiting[id] = {connection.fd, nowMs() + kResultTimeoutMs};
    }
    connection.fd = -1;
    m_callbacks.messageTaken(id, QString::fromUtf8(connection.frame.mid(int(kHeaderBytes))));
}

qint64 InstanceServer::closeOverdueResults(qint64 now)
{
    const std::lock_guard<std::mutex> locked(m_awaitingLock);
    qint64 earliest = -1;
    for (auto it = m_awaiting.begin(); it != m_awaiting.end();) {
        if (it->second.deadline <= now) {
            ::close(it->second.fd);
            it = m_awaiting.erase(it);
            continue;
        }
        earliest = earliest < 0 ? it->second.deadline : std::min(earliest, it->second.deadline);
        ++it;
    }
    return earliest;
}

bool InstanceServer::awaitingFull()
{
    const std::lock_guard<std::mutex> locked(m_awaitingLock);
    return int(m_awaiting.size()) >= kMaxAwaiting;
}

void InstanceServer::wake()
{
    const quint64 one = 1;
    if (m_wakeWrite >= 0) {
        (void)!::write(m_wakeWrite, &one, m_wakeWrite == m_wake ? sizeof(one) : 1);
    }
}

void InstanceServer::recoverFromPollFailure(int error, int failures)
{
    if (failures == 1) {
        qWarning() << "InstanceServer: poll failed:" << std::strerror(error)
                   << "; later starts wait until it works again";
    }
    // Too many descriptors for the limit, or no memory for them: with one connection less the
    // next poll may pass. One that has sent nothing yet tries again within its time.
    if (failures > 1 && (error == EINVAL || error == ENOMEM)) {
        const auto newest = std::find_if(m_connections.rbegin(), m_connections.rend(),
                                         [](const Connection& c) { return !c.acknowledged; });
        if (newest != m_connections.rend()) {
            close(*newest);
            m_connections.erase(std::next(newest).base());
        }
    }
    for (int waited = 0; waited < kIdleCheckMs && !stopping(); waited += 10) {
        ::usleep(10 * 1000);
    }
}

void InstanceServer::run()
{
    std::vector<pollfd> polled;
    int pollFailures = 0;
    while (!stopping()) {
        const qint64 now = nowMs();
        const qint64 resultDue = closeOverdueResults(now);
        const bool full = (int(m_connections.size()) >= kMaxConnections &&
                           std::none_of(m_connections.begin(), m_connections.end(),
                                        [](const Connection& c) { return c.frame.isEmpty(); })) ||
                          awaitingFull();
        const bool accepting = !full && now >= m_acceptPausedUntil;
        polled.clear();
        polled.push_back({m_wake, POLLIN, 0});
        for (const int fd : m_listeners) {
            polled.push_back({fd, short(accepting ? POLLIN : 0), 0});
        }
        qint64 wakeAt = accepting || m_acceptPausedUntil <= now ? -1 : m_acceptPausedUntil;
        if (resultDue >= 0) {
            wakeAt = wakeAt < 0 ? resultDue : std::min(wakeAt, resultDue);
        }
        for (const Connection& connection : m_connections) {
            polled.push_back({connection.fd, POLLIN, 0});
            wakeAt = wakeAt < 0 ? connection.deadline : std::min(wakeAt, connection.deadline);
        }
        int timeout = wakeAt < 0 ? -1 : int(std::max<qint64>(0, wakeAt - now));
        if (m_wake < 0 && (timeout < 0 || timeout > kIdleCheckMs)) {
            timeout = kIdleCheckMs; // nothing would wake it to stop
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno != EINTR) {
                recoverFromPollFailure(errno, ++pollFailures);
            }
            continue;
        }
        if (pollFailures > 0) {
            qWarning() << "InstanceServer: serving again";
            pollFailures = 0;
        }
        if (polled[0].revents != 0) {
            char drained[8];
            while (::read(m_wake, drained, sizeof(drained)) > 0) {
            }
        }
        if (stopping()) {
            return;
        }
        // Those already connected first: a later start that has written is answered before new
        // connections can push it out.
        const size_t first = 1 + m_listeners.size();
        const size_t served = m_connections.size();
        std::vector<bool> done(served, false);
        for (size_t i = 0; i < served; ++i) {
            if (polled[first + i].revents != 0) {
                done[i] = !serve(m_connections[i]);
            }
        }
        const qint64 after = nowMs();
        for (size_t i = 0; i < served; ++i) {
            Connection& connection = m_connections[i];
            if (!done[i] && connection.deadline <= after) {
                // A confirmation that came with the deadline still counts.
                takeLastConfirmation(connection);
                done[i] = true;
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < served; ++i) {
            if (done[i]) {
                close(m_connections[i]);
            } else {
                m_connections[kept++] = std::move(m_connections[i]);
            }
        }
        m_connections.resize(kept);
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (polled[1 + i].revents & POLLIN) {
                accept(m_listeners[i]);
            }
        }
    }
}

void InstanceServer::accept(int listener)
{
    // A bounded number a round: under a stream of connections the ones already in are still
    // served between rounds.
    for (int round = 0; round < kMaxConnections; ++round) {
        if (int(m_connections.size()) >= kMaxConnections && !evictSilentConnection()) {
            return; // the rest wait in the backlog
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: make room, or try again shortly.
                if (!evictSilentConnection()) {
                    qWarning() << "InstanceServer: cannot accept a connection:"
                               << std::strerror(errno);
                    m_acceptPausedUntil = nowMs() + kAcceptRetryMs;
                    return;
                }
                continue;
            }
            return; // EAGAIN: none left
        }
        if (!peerIsSameUser(fd)) {
            qWarning() << "InstanceServer: refused a connection from another user";
            ::close(fd);
            continue;
        }
        m_connections.push_back({fd, QByteArray(), nowMs() + kConnectionTimeoutMs, false});
        // It may have written already.
        if (!serve(m_connections.back())) {
            close(m_connections.back());
            m_connections.pop_back();
        }
    }
}

bool InstanceServer::serve(Connection& connection)
{
    if (connection.acknowledged) {
        char answer = 0;
        const ssize_t n = ::recv(connection.fd, &answer, 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        if (n == 1 && answer == kAcknowledge) {
            take(connection);
        }
        return false;
    }
    // Only what the frame still lacks is read: anything sent after it stays with the sender.
    const qint64 have = connection.frame.size();
    const qint64 wanted =
        have < kHeaderBytes ? kHeaderBytes : kHeaderBytes + qint64(frameLength(connection.frame));
    connection.frame.resize(int(wanted));
    const ssize_t n =
        ::recv(connection.fd, connection.frame.data() + have, size_t(wanted - have), 0);
    connection.frame.resize(int(have + std::max<ssize_t>(n, 0)));
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (n == 0) {
        return false;
    }
    if (connection.frame.size() < kHeaderBytes) {
        return true;
    }
    const quint32 length = frameLength(connection.frame);
    if (length > quint32(kMaxMessageBytes)) {
        qWarning() << "InstanceServer: refused a message of" << length << "bytes";
        ::send(connection.fd, &kRefused, 1, MSG_NOSIGNAL);
        m_callbacks.oversizedMessageRefused(qint64(length));
        return false;
    }
    if (connection.frame.size() < kHeaderBytes + qint64(length)) {
        return true; // the rest of the header's message, or of the message, is still to come
    }
    if (::send(connection.fd, &kAcknowledge, 1, MSG_NOSIGNAL) != 1) {
        return false;
    }
    connection.acknowledged = true;
    connection.deadline = nowMs() + kConfirmTimeoutMs;
    return true;
}

void InstanceServer::takeLastConfirmation(Connection& connection)
{
    if (!connection.acknowledged) {
        return;
    }
    // Reading ends first: a confirmation sent from now on fails at the later start, which then
    // does not report its message taken; one that came before is read and counts. Closing alone
    // would drop a confirmation on its way, whose start had reported success.
    ::shutdown(connection.fd, SHUT_RD);
    serve(connection);
    connection.acknowledged = false;
}

bool InstanceServer::evictSilentConnection()
{
    // A later start writes right after it connects: what it wrote since it was accepted makes it
    // no longer silent, so only connections that truly sent nothing are candidates.
    for (size_t i = 0; i < m_connections.size();) {
        Connection& connection = m_connections[i];
        if (connection.frame.isEmpty() && !serve(connection)) {
            close(connection);
            m_connections.erase(m_connections.begin() + qsizetype(i));
            return true;
        }
        ++i;
    }
    const auto silent = std::find_if(m_connections.begin(), m_connections.end(),
                                     [](const Connection& c) { return c.frame.isEmpty(); });
    if (silent == m_connections.end()) {
        return false;
    }
    close(*silent);
    m_connections.erase(silent);
    return true;
}

void InstanceServer::close(Connection& connection)
{
    if (connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
    }
}

} // namespace platform
