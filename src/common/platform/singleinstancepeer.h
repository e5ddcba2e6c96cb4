#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace platform {

// One running instance per user. The first process takes a lock file and listens on a local
// socket next to it, both in the user's runtime folder; later processes find the lock held and
// send their message over the socket instead. A lock left by a crashed process (its owner is
// gone) is taken over. Messages are length-prefixed UTF-8, capped, and accepted only from a peer
// of the same user.
class SingleInstancePeer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 kMaxMessageBytes = 1 << 20;

    explicit SingleInstancePeer(const QString& id, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // Another process holds the instance lock: this one should hand over and exit.
    bool isClient() const { return !m_primary; }

    // Sends a message to the running instance; false when it could not be delivered in time.
    bool sendMessage(const QString& message, int timeoutMs);

    // The folder holding the lock and the socket, and the socket's name.
    QString lockFilePath() const;
    QString serverName() const;

signals:
    void messageReceived(const QString& message);

private:
    void startServer();
    void onNewConnection();
    void readMessage(QLocalSocket* socket);

    QString m_baseName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_primary = false;
};

} // namespace platform
