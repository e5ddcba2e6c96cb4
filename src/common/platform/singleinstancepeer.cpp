#include "common/platform/singleinstancepeer.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>
#include <QThread>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {
namespace {

const char kAcknowledge = '\x06';

// The user's private runtime folder, else the temporary folder (names then carry the user id).
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    if (!runtime.isEmpty() && info.isDir() && info.ownerId() == ::getuid()) {
        return info.absoluteFilePath();
    }
    return QDir::tempPath();
}

bool peerIsSameUser(const QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstancePeer::SingleInstancePeer(const QString& id, QObject* parent)
    : QObject(parent), m_baseName(QStringLiteral("%1-%2").arg(id).arg(::getuid()))
{
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Only a dead owner makes the lock stale, never its age: a long-running instance keeps it.
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
    if (!m_primary && m_lock->error() != QLockFile::LockFailedError) {
        // The folder is unusable (no lock can be written at all): run as the only instance
        // rather than refusing to start.
        qWarning() << "SingleInstancePeer: cannot create" << lockFilePath();
        m_primary = true;
    }
    if (m_primary) {
        startServer();
    }
}

SingleInstancePeer::~SingleInstancePeer()
{
    if (m_server) {
        m_server->close();
    }
}

QString SingleInstancePeer::lockFilePath() const
{
    return runtimeFolder() + QLatin1Char('/') + m_baseName + QStringLiteral(".lock");
}

QString SingleInstancePeer::serverName() const
{
    return runtimeFolder() + QLatin1Char('/') + m_baseName + QStringLiteral(".socket");
}

void SingleInstancePeer::startServer()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left behind belongs to a crashed instance.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        qWarning() << "SingleInstancePeer: cannot listen on" << serverName()
                   << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstancePeer::onNewConnection);
}

void SingleInstancePeer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            qWarning() << "SingleInstancePeer: refused a connection from another user";
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstancePeer::readMessage(QLocalSocket* socket)
{
    if (socket->property("done").toBool()) {
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint32))) {
        return;
    }
    qint32 length = 0;
    socket->peek(reinterpret_cast<char*>(&length), sizeof(length));
    length = static_cast<qint32>(qFromBigEndian(static_cast<quint32>(length)));
    if (length < 0 || length > kMaxMessageBytes) {
        qWarning() << "SingleInstancePeer: dropped a message of" << length << "bytes";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint32)) + length) {
        return;
    }
    socket->read(sizeof(qint32));
    const QString message = QString::fromUtf8(socket->read(length));
    socket->setProperty("done", true);
    socket->write(&kAcknowledge, 1);
    socket->flush();
    emit messageReceived(message);
}

bool SingleInstancePeer::sendMessage(const QString& message, int timeoutMs)
{
    const QByteArray payload = message.toUtf8();
    if (m_primary || payload.size() > kMaxMessageBytes) {
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be starting its server: retry until the time is up.
    for (;;) {
        socket.connectToServer(serverName());
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    const quint32 length = qToBigEndian(static_cast<quint32>(payload.size()));
    socket.write(reinterpret_cast<const char*>(&length), sizeof(length));
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(
                static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            return false;
        }
    }
    // Wait for the receipt, so the message is handled even if this process exits right away.
    if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
        return false;
    }
    const bool acknowledged = socket.read(1) == QByteArray(1, kAcknowledge);
    socket.disconnectFromServer();
    return acknowledged;
}

} // namespace platform
