#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;
class QSocketNotifier;

namespace platform {

// One running instance per user. The first process takes a lock file and listens on a local
// socket next to it, both in a folder only this user can enter (the runtime folder, else one of
// our own in the temporary folder, created 0700 and checked; a folder open to others is refused
// and the process then runs without the hand-over). Later processes find the lock held, check
// that the server belongs to their user, and send their message over the socket instead. A lock
// left by a crashed process (its owner is gone) is taken over. Messages are length-prefixed
// UTF-8, capped, acknowledged, and accepted only from a peer of the same user; connections are
// bounded in number and time, so idle ones cannot stop later starts from getting through.
class SingleInstancePeer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 kMaxMessageBytes = 1 << 20;
    static constexpr int kMaxConnections = 32;
    static constexpr int kConnectionTimeoutMs = 2000;

    explicit SingleInstancePeer(const QString& id, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // Another process holds the instance lock: this one should hand over and exit.
    bool isClient() const { return !m_primary; }

    // Sends a message to the running instance; false when it was not acknowledged in time.
    bool sendMessage(const QString& message, int timeoutMs);

    // The lock file and the socket's name; empty when no private folder could be had.
    QString lockFilePath() const;
    QString serverName() const;

signals:
    void messageReceived(const QString& message);

private:
    void startServer();
    void acceptConnections();
    void addConnection(int fd);
    void dropConnection(QLocalSocket* socket);
    void readMessage(QLocalSocket* socket);

    QString m_folder;
    QString m_baseName;
    std::unique_ptr<QLockFile> m_lock;
    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<QLocalSocket*> m_connections; // oldest first
    bool m_primary = false;
};

} // namespace platform
