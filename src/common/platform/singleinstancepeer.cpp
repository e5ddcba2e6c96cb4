#include "common/platform/singleinstancepeer.h"

#include "common/utilities/filesystem_utils.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QtEndian>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

const char kAcknowledge = '\x06';
const char kRefused = '\x15';
const int kBacklog = 64;
const int kAcceptRetryMs = 100;
// The frame's length and the longest message: no connection buffers more than that.
const qint64 kMaxFrameBytes = qint64(sizeof(quint32)) + SingleInstancePeer::kMaxMessageBytes;

// Owned by this user, a real folder (not a link), no access for anyone else.
bool isPrivateFolder(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The folder, created 0700 when missing; empty when it is not private (someone else may have
// planted it) or cannot be made.
QString ownPrivateFolder(const QString& folder)
{
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (isPrivateFolder(folder)) {
        return folder;
    }
    qWarning() << "SingleInstancePeer: refusing" << folder << "(not a folder of this user alone)";
    return QString();
}

// The user's runtime folder when it is private, else a folder of our own in the temporary
// folder; empty when that one is not private.
QString userFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        return QDir(runtime).absolutePath();
    }
    return ownPrivateFolder(QDir::tempPath() + QStringLiteral("/dravik-%1").arg(::getuid()));
}

bool peerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

int remaining(const QDeadlineTimer& deadline)
{
    return static_cast<int>(qMax<qint64>(1, deadline.remainingTime()));
}

} // namespace

SingleInstancePeer::SingleInstancePeer(const QString& id, QObject* parent)
    : QObject(parent), m_userFolder(userFolder()), m_dataFolder(ownPrivateFolder(dataFolderPath())),
      m_baseName(QStringLiteral("%1-%2").arg(id).arg(::getuid()))
{
    const QString userLock = pathIn(m_userFolder, QStringLiteral(".lock"));
    const QString userServer = pathIn(m_userFolder, QStringLiteral(".socket"));
    bool held = false;
    if (!m_userFolder.isEmpty() && !takeLock(m_userLock, userLock, &held)) {
        if (held) {
            m_role = Role::Client;
            m_lockFilePath = userLock;
            m_serverName = userServer;
            return;
        }
        m_userFolder.clear();
    }
    if (!m_dataFolder.isEmpty() && !takeLock(m_dataLock, dataLockFilePath(), &held)) {
        if (held) {
            // An instance this start could not see by the user's lock owns the data.
            m_userLock.reset();
            m_role = Role::Client;
            m_lockFilePath = dataLockFilePath();
            m_serverName = dataServerName();
            return;
        }
        m_dataFolder.clear();
    }
    if (!m_userLock && !m_dataLock) {
        qWarning() << "SingleInstancePeer: no private folder for the instance lock; this process "
                      "must not run";
        return;
    }
    m_role = Role::Primary;
    m_lockFilePath = m_userLock ? userLock : dataLockFilePath();
    m_serverName = m_userLock ? userServer : dataServerName();
    if (m_userLock) {
        startServer(userServer);
    }
    if (m_dataLock) {
        startServer(dataServerName());
    }
}

SingleInstancePeer::~SingleInstancePeer()
{
    for (Listener* listener : qAsConst(m_listeners)) {
        delete listener->notifier;
        ::close(listener->fd);
        ::unlink(QFile::encodeName(listener->name).constData());
        delete listener;
    }
}

QString SingleInstancePeer::dataFolderPath()
{
    return utilities::dataDirectory() + QStringLiteral("instance");
}

QString SingleInstancePeer::dataLockFilePath() const
{
    return pathIn(m_dataFolder, QStringLiteral(".lock"));
}

QString SingleInstancePeer::dataServerName() const
{
    return pathIn(m_dataFolder, QStringLiteral(".socket"));
}

QString SingleInstancePeer::pathIn(const QString& folder, const QString& suffix) const
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + m_baseName + suffix;
}

// True when the lock is ours; else *held tells whether another live process has it.
bool SingleInstancePeer::takeLock(std::unique_ptr<QLockFile>& lock, const QString& path, bool* held)
{
    lock = std::make_unique<QLockFile>(path);
    // Only a dead owner makes the lock stale, never its age: a long-running instance keeps it.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        return true;
    }
    *held = lock->error() == QLockFile::LockFailedError;
    if (!*held) {
        qWarning() << "SingleInstancePeer: cannot create" << path;
    }
    lock.reset();
    return false;
}

void SingleInstancePeer::startServer(const QString& name)
{
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        qWarning() << "SingleInstancePeer: the socket name is too long:" << name;
        return;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // We hold the lock, so a socket file left behind belongs to a crashed instance.
    ::unlink(path.constData());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        qWarning() << "SingleInstancePeer: cannot listen on" << name << std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    auto* listener = new Listener{fd, new QSocketNotifier(fd, QSocketNotifier::Read, this), name};
    m_listeners.append(listener);
    connect(listener->notifier, &QSocketNotifier::activated, this,
            [this, listener] { acceptConnections(listener); });
}

void SingleInstancePeer::acceptConnections(Listener* listener)
{
    for (;;) {
        const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            addConnection(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        }
        // Out of descriptors or memory: stay listening, make room and try again shortly.
        qWarning() << "SingleInstancePeer: cannot accept a connection:" << std::strerror(errno);
        if (!m_connections.isEmpty()) {
            dropConnection(m_connections.first());
        }
        listener->notifier->setEnabled(false);
        QTimer::singleShot(kAcceptRetryMs, this, [this, listener] {
            listener->notifier->setEnabled(true);
            acceptConnections(listener);
        });
        return;
    }
}

void SingleInstancePeer::addConnection(int fd)
{
    if (!peerIsSameUser(fd)) {
        qWarning() << "SingleInstancePeer: refused a connection from another user";
        ::close(fd);
        return;
    }
    // A later start sends at once: the oldest connection has had its chance.
    if (m_connections.size() >= kMaxConnections) {
        dropConnection(m_connections.first());
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    // What a peer sends beyond one frame stays in its own socket buffer.
    socket->setReadBufferSize(kMaxFrameBytes);
    m_connections.append(socket);
    QTimer::singleShot(kConnectionTimeoutMs, socket, [this, socket] { dropConnection(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropConnection(socket); });
    readMessage(socket);
}

void SingleInstancePeer::dropConnection(QLocalSocket* socket)
{
    if (!m_connections.removeOne(socket)) {
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SingleInstancePeer::readMessage(QLocalSocket* socket)
{
    if (socket->state() != QLocalSocket::ConnectedState ||
        socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) {
        return;
    }
    quint32 length = 0;
    socket->peek(reinterpret_cast<char*>(&length), sizeof(length));
    length = qFromBigEndian(length);
    const bool oversized = length > quint32(kMaxMessageBytes);
    if (!oversized && socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32) + length)) {
        return;
    }
    // From the event loop: a receiver may open a dialog, and the connection must not be deleted
    // under this call meanwhile.
    if (oversized) {
        qWarning() << "SingleInstancePeer: dropped a message of" << length << "bytes";
        QMetaObject::invokeMethod(
            this, [this, length] { emit oversizedMessageDropped(qint64(length)); },
            Qt::QueuedConnection);
        socket->write(&kRefused, 1);
    } else {
        socket->read(sizeof(quint32));
        const QString message = QString::fromUtf8(socket->read(length));
        QMetaObject::invokeMethod(
            this, [this, message] { emit messageReceived(message); }, Qt::QueuedConnection);
        socket->write(&kAcknowledge, 1);
    }
    // One frame a connection: nothing more is read, and the connection closes once the answer is
    // out (or at its time-out).
    socket->flush();
    socket->disconnectFromServer();
}

bool SingleInstancePeer::sendMessage(const QString& message, int timeoutMs)
{
    if (!isClient()) {
        return false;
    }
    const QByteArray payload = message.toUtf8();
    const bool oversized = payload.size() > kMaxMessageBytes;
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be starting its server: retry until the time is up.
    for (;;) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remaining(deadline))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    // The links may carry passwords: they go to a server of this user only.
    if (!peerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
        qWarning() << "SingleInstancePeer: the server on" << m_serverName
                   << "belongs to another user; nothing was sent";
        socket.abort();
        return false;
    }
    // Too long a message is not sent, but its length is: the running instance tells the user.
    const quint32 length = qToBigEndian(static_cast<quint32>(payload.size()));
    socket.write(reinterpret_cast<const char*>(&length), sizeof(length));
    if (!oversized) {
        socket.write(payload);
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining(deadline))) {
            return false;
        }
    }
    // Wait for the receipt, so the message is handled even if this process exits right away.
    if (!socket.waitForReadyRead(remaining(deadline))) {
        return false;
    }
    const bool acknowledged = socket.read(1) == QByteArray(1, kAcknowledge);
    socket.disconnectFromServer();
    return acknowledged && !oversized;
}

} // namespace platform
