#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;
class QSocketNotifier;

namespace platform {

// One running instance per user, and never two on one data folder. The first process takes the
// user's lock file and listens on a local socket next to it, both in a folder only this user can
// enter (the runtime folder, else one of our own in the temporary folder, created 0700 and
// checked; a folder open to others is refused). It also takes a second lock in a private folder
// inside the data folder and listens there too: a start that cannot see the user's lock (another
// runtime folder, a temporary folder planted by someone else) still finds the instance that owns
// the data. Later processes find a lock held, check that the server belongs to their user, and
// send their message over the matching socket instead. A lock left by a crashed process (its owner
// is gone) is taken over. Messages are length-prefixed UTF-8, capped, acknowledged, and accepted
// only from a peer of the same user; connections are bounded in number, time and buffered bytes,
// and closed once their message is read, so idle or flooding ones cannot stop later starts from
// getting through.
class SingleInstancePeer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 kMaxMessageBytes = 1 << 20;
    static constexpr int kMaxConnections = 32;
    static constexpr int kConnectionTimeoutMs = 2000;

    explicit SingleInstancePeer(const QString& id, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // Another process holds an instance lock: this one should hand over and exit.
    bool isClient() const { return m_role == Role::Client; }
    // This process is the instance. Neither this nor a client when no lock could be had at all:
    // such a process must not run, or it could share the data folder with another.
    bool isPrimary() const { return m_role == Role::Primary; }

    // Sends a message to the running instance; false when it was not acknowledged in time. A
    // message over the size cap is not sent: the running instance is only told of its size.
    bool sendMessage(const QString& message, int timeoutMs);

    // The lock file this process holds or found held, and the socket it listens on or sends to:
    // the user's, else those in the data folder; empty when no lock could be had.
    QString lockFilePath() const { return m_lockFilePath; }
    QString serverName() const { return m_serverName; }
    // The private folder inside the data folder.
    static QString dataFolderPath();

signals:
    void messageReceived(const QString& message);
    // A later start's message was over the size cap and was dropped unread.
    void oversizedMessageDropped(qint64 bytes);

private:
    enum class Role
    {
        Primary,
        Client,
        Unavailable,
    };
    struct Listener
    {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QString name;
    };

    QString pathIn(const QString& folder, const QString& suffix) const;
    QString dataLockFilePath() const;
    QString dataServerName() const;
    bool takeLock(std::unique_ptr<QLockFile>& lock, const QString& path, bool* held);
    void startServer(const QString& name);
    void acceptConnections(Listener* listener);
    void addConnection(int fd);
    void dropConnection(QLocalSocket* socket);
    void readMessage(QLocalSocket* socket);

    QString m_userFolder; // empty when the user has no private folder for the lock
    QString m_dataFolder; // empty when the data folder has no private sub-folder
    QString m_baseName;
    std::unique_ptr<QLockFile> m_userLock;
    std::unique_ptr<QLockFile> m_dataLock;
    QString m_lockFilePath;
    QString m_serverName;
    QList<Listener*> m_listeners;
    QList<QLocalSocket*> m_connections; // oldest first
    Role m_role = Role::Unavailable;
};

} // namespace platform
