#include "common/platform/singleinstancepeer.h"

#include "common/platform/instanceserver.h"
#include "common/utilities/filesystem_utils.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QtEndian>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace platform {

const qint32 SingleInstancePeer::kMaxMessageBytes = InstanceServer::kMaxMessageBytes;
const int SingleInstancePeer::kConnectionTimeoutMs = InstanceServer::kConnectionTimeoutMs;

namespace {

const int kRetryMs = 20;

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

// The data folder's "instance" entry made a folder of this user that nobody else can change:
// missing, it is created 0700; a folder of ours is closed to others; a file or a link of ours in
// its place is replaced. What another user owns is left alone and refused.
SingleInstancePeer::Refusal makeInstanceFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(name.constData(), &info) == 0) {
        if (info.st_uid != ::getuid()) {
            return SingleInstancePeer::Refusal::ForeignFolder;
        }
        if (!S_ISDIR(info.st_mode)) {
            ::unlink(name.constData());
        } else if ((info.st_mode & 077) != 0) {
            ::chmod(name.constData(), 0700);
        }
    }
    ::mkdir(name.constData(), 0700);
    // A file system without modes (FAT) keeps its fixed ones: enough while no one else can
    // write there.
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 022) == 0) {
        return SingleInstancePeer::Refusal::None;
    }
    return SingleInstancePeer::Refusal::UnusableFolder;
}

// The address of a local socket, however long its path: one too long for sockaddr_un is reached
// through a descriptor of its folder (/proc/self/fd/N/name), held open as long as this object.
class SocketAddress
{
public:
    explicit SocketAddress(const QString& path)
    {
        m_address.sun_family = AF_UNIX;
        QByteArray name = QFile::encodeName(path);
        if (size_t(name.size()) >= sizeof(m_address.sun_path)) {
            const QFileInfo info(path);
            m_folder = ::open(QFile::encodeName(info.path()).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0) {
                return;
            }
            name = "/proc/self/fd/" + QByteArray::number(m_folder) + '/' +
                   QFile::encodeName(info.fileName());
            if (size_t(name.size()) >= sizeof(m_address.sun_path)) {
                return;
            }
        }
        std::memcpy(m_address.sun_path, name.constData(), size_t(name.size()));
        m_valid = true;
    }
    ~SocketAddress()
    {
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool isValid() const { return m_valid; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return sizeof(m_address); }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};

int listenOn(const QString& path)
{
    const SocketAddress address(path);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // We hold the lock, so a socket file left behind belongs to a crashed instance.
    ::unlink(name.constData());
    if (!address.isValid() || fd < 0 || ::bind(fd, address.address(), address.size()) != 0 ||
        ::chmod(name.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        qWarning() << "SingleInstancePeer: cannot listen on" << path << std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Blocking calls on the socket end by the deadline.
void limitTo(int fd, const QDeadlineTimer& deadline)
{
    const qint64 left = qMax<qint64>(1, deadline.remainingTime());
    const timeval limit{time_t(left / 1000), suseconds_t((left % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// Exactly `bytes` bytes, or false.
bool receiveAll(int fd, char* data, qint64 bytes, const QDeadlineTimer& deadline)
{
    qint64 received = 0;
    while (received < bytes) {
        limitTo(fd, deadline);
        const ssize_t n = ::recv(fd, data + received, size_t(bytes - received), 0);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return false;
        }
        received += qMax<ssize_t>(n, 0);
    }
    return true;
}

// The instance's last word on a taken message; `result` stays Unconfirmed without one.
void readResult(int fd, const QDeadlineTimer& deadline, SingleInstancePeer::HandOverResult* result)
{
    using Outcome = SingleInstancePeer::HandOverResult::Outcome;
    char header[1 + sizeof(quint32)];
    if (!receiveAll(fd, header, sizeof(header), deadline)) {
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(header + 1);
    if (length > quint32(InstanceServer::kMaxReasonBytes)) {
        return;
    }
    QByteArray why(int(length), Qt::Uninitialized);
    if (!receiveAll(fd, why.data(), length, deadline)) {
        return;
    }
    switch (InstanceServer::Result(header[0])) {
    case InstanceServer::Result::Stored:
        result->outcome = Outcome::Stored;
        break;
    case InstanceServer::Result::NotStored:
        result->outcome = Outcome::NotStored;
        break;
    case InstanceServer::Result::AwaitingUser:
        result->outcome = Outcome::AwaitingUser;
        break;
    default:
        return;
    }
    result->why = QString::fromUtf8(why);
}

bool sendAll(int fd, const QByteArray& data, const QDeadlineTimer& deadline)
{
    qint64 sent = 0;
    while (sent < data.size()) {
        limitTo(fd, deadline);
        const ssize_t n =
            ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) {
            return false;
        }
        sent += qMax<ssize_t>(n, 0);
    }
    return true;
}

} // namespace

SingleInstancePeer::SingleInstancePeer(const QString& id, QObject* parent)
    : QObject(parent), m_baseName(QStringLiteral("%1-%2").arg(id).arg(::getuid()))
{
    prepareFolders();
    decideRole();
}

SingleInstancePeer::~SingleInstancePeer()
{
    stopListening();
    m_server.reset(); // closes the connections still waiting for a reply
}

void SingleInstancePeer::prepareFolders()
{
    m_userFolder = userFolder();
    const QString data = utilities::dataDirectory();
    const QString instance = dataFolderPath();
    if (QFileInfo(data).isDir() && !utilities::isDataDirectoryOwnedByUser()) {
        m_refusal = Refusal::ForeignFolder;
        m_refusedFolder = QDir::cleanPath(data);
    } else {
        m_refusal =
            QFileInfo(data).isDir() ? makeInstanceFolder(instance) : Refusal::UnusableFolder;
        m_refusedFolder = m_refusal == Refusal::None ? QString() : instance;
    }
    if (m_refusal == Refusal::None) {
        m_dataFolder = instance;
    } else {
        qWarning() << "SingleInstancePeer: refusing" << m_refusedFolder
                   << (m_refusal == Refusal::ForeignFolder ? "(it belongs to another user)"
                                                           : "(it cannot be made private)");
    }
}

void SingleInstancePeer::decideRole()
{
    m_role = Role::Unavailable;
    m_lockFilePath.clear();
    m_serverName.clear();
    // No lock is taken without the data folder's: that one keeps two instances off one list.
    if (m_dataFolder.isEmpty()) {
        return;
    }
    const QString userLock = pathIn(m_userFolder, QStringLiteral(".lock"));
    const QString userServer = pathIn(m_userFolder, QStringLiteral(".socket"));
    const QString dataLock = pathIn(m_dataFolder, QStringLiteral(".lock"));
    const QString dataServer = pathIn(m_dataFolder, QStringLiteral(".socket"));
    bool held = false;
    if (!m_userFolder.isEmpty() && !m_userLock && !takeLock(m_userLock, userLock, &held)) {
        if (held) {
            m_role = Role::Client;
            m_lockFilePath = userLock;
            m_serverName = userServer;
            return;
        }
        m_userFolder.clear();
    }
    // A start holding the user's lock keeps it while it hands over to the instance that owns
    // the list: whoever finds it held waits for it to exit.
    if (!m_dataLock && !takeLock(m_dataLock, dataLock, &held)) {
        if (held) {
            m_role = Role::Client;
            m_lockFilePath = dataLock;
            m_serverName = dataServer;
            return;
        }
        m_refusal = Refusal::UnusableFolder;
        m_refusedFolder = m_dataFolder;
        m_dataFolder.clear();
        m_userLock.reset();
        return;
    }
    m_role = Role::Primary;
    m_lockFilePath = m_userLock ? userLock : dataLock;
    m_serverName = m_userLock ? userServer : dataServer;
    startServer();
}

QString SingleInstancePeer::dataFolderPath()
{
    return utilities::dataDirectory() + QStringLiteral("instance");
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

void SingleInstancePeer::startServer()
{
    std::vector<int> listeners;
    for (const QString& name : {pathIn(m_userLock ? m_userFolder : QString(), ".socket"),
                                pathIn(m_dataFolder, ".socket")}) {
        const int fd = name.isEmpty() ? -1 : listenOn(name);
        if (fd >= 0) {
            listeners.push_back(fd);
            m_socketFiles << name;
        }
    }
    InstanceServer::Callbacks callbacks;
    // From the server's thread to this object's: receivers may open dialogs.
    callbacks.messageTaken = [this](quint64 id, const QString& message) {
        {
            const QMutexLocker locked(&m_takenLock);
            m_taken.append({message, InstanceReply(m_server, id)});
        }
        QMetaObject::invokeMethod(
            this, [this] { deliverTakenMessages(); }, Qt::QueuedConnection);
    };
    callbacks.oversizedMessageRefused = [this](qint64 bytes) {
        QMetaObject::invokeMethod(
            this, [this, bytes] { emit oversizedMessageDropped(bytes); }, Qt::QueuedConnection);
    };
    m_server = std::make_shared<InstanceServer>(std::move(listeners), std::move(callbacks));
}

void SingleInstancePeer::deliverTakenMessages()
{
    for (const TakenMessage& message : takeUndeliveredMessages()) {
        m_currentReply = message.reply;
        m_replyDelayed = false;
        emit messageReceived(message.text);
        if (!m_replyDelayed) {
            message.reply.send(InstanceReply::Result::Stored);
        }
        m_currentReply = InstanceReply();
    }
}

InstanceReply SingleInstancePeer::delayReply()
{
    m_replyDelayed = !m_currentReply.isNull();
    return m_currentReply;
}

QList<SingleInstancePeer::TakenMessage> SingleInstancePeer::takeUndeliveredMessages()
{
    const QMutexLocker locked(&m_takenLock);
    return std::exchange(m_taken, QList<TakenMessage>());
}

void SingleInstancePeer::stopListening()
{
    if (m_server) {
        m_server->stopTaking();
    }
    for (const QString& name : qAsConst(m_socketFiles)) {
        ::unlink(QFile::encodeName(name).constData());
    }
    m_socketFiles.clear();
}

bool SingleInstancePeer::sendMessage(const QString& message, int timeoutMs)
{
    return handOverMessage(message, timeoutMs, 0).taken();
}

SingleInstancePeer::HandOverResult
SingleInstancePeer::handOverMessage(const QString& message, int timeoutMs, int resultTimeoutMs)
{
    HandOverResult result;
    if (!isClient()) {
        return result;
    }
    const QByteArray payload = message.toUtf8();
    const bool oversized = payload.size() > kMaxMessageBytes;
    // Too long a message is not sent, but its length is: the running instance tells the user.
    QByteArray frame(int(sizeof(quint32)), Qt::Uninitialized);
    qToBigEndian(quint32(payload.size()), frame.data());
    if (!oversized) {
        frame += payload;
    }
    const QDeadlineTimer deadline(timeoutMs);
    bool waiting = false;
    for (;;) {
        switch (handOver(frame, deadline, resultTimeoutMs, &result)) {
        case HandOver::Taken:
            return result;
        case HandOver::Refused:
            if (oversized) {
                result.outcome = HandOverResult::Outcome::Oversized;
            }
            return result;
        case HandOver::NoAnswer:
            break;
        }
        if (deadline.hasExpired()) {
            return result;
        }
        // The holder of the lock may still be starting, or have gone: look again.
        decideRole();
        if (!isClient()) {
            return result;
        }
        if (!waiting) {
            qDebug() << "SingleInstancePeer: no answer yet on" << m_serverName << "; trying again";
            waiting = true;
        }
        QThread::msleep(kRetryMs);
    }
}

SingleInstancePeer::HandOver SingleInstancePeer::handOver(const QByteArray& frame,
                                                          const QDeadlineTimer& deadline,
                                                          int resultTimeoutMs,
                                                          HandOverResult* result)
{
    const SocketAddress address(m_serverName);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !address.isValid()) {
        if (fd >= 0) {
            ::close(fd);
        }
        return HandOver::NoAnswer;
    }
    const auto outcome = [fd](HandOver handOver) {
        ::close(fd);
        return handOver;
    };
    limitTo(fd, deadline);
    if (::connect(fd, address.address(), address.size()) != 0) {
        return outcome(HandOver::NoAnswer);
    }
    // The links may carry passwords: they go to a server of this user only.
    if (!InstanceServer::peerIsSameUser(fd)) {
        qWarning() << "SingleInstancePeer: the server on" << m_serverName
                   << "belongs to another user; nothing was sent";
        return outcome(HandOver::Refused);
    }
    if (!sendAll(fd, frame, deadline)) {
        return outcome(HandOver::NoAnswer);
    }
    char answer = 0;
    limitTo(fd, deadline);
    if (::recv(fd, &answer, 1, 0) != 1) {
        return outcome(HandOver::NoAnswer);
    }
    if (answer == InstanceServer::kRefused) {
        return outcome(HandOver::Refused);
    }
    // Our confirmation is what makes the instance take the message.
    if (answer != InstanceServer::kAcknowledge ||
        !sendAll(fd, QByteArray(1, InstanceServer::kAcknowledge), deadline)) {
        return outcome(HandOver::NoAnswer);
    }
    result->outcome = HandOverResult::Outcome::Unconfirmed;
    if (resultTimeoutMs > 0) {
        readResult(fd, QDeadlineTimer(resultTimeoutMs), result);
    }
    return outcome(HandOver::Taken);
}

} // namespace platform
