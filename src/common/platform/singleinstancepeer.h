#pragma once

#include "common/platform/instancereply.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QDeadlineTimer;
class QLockFile;

namespace platform {

class InstanceServer;

// One running instance per user, and never two on one download list. The first process takes
// the user's lock file and listens on a socket next to it, both in a folder only this user can
// enter (the runtime folder, else one of our own in the temporary folder, created 0700 and
// checked; a folder open to others is refused). It must also take a second lock in the data
// folder's sub-folder "instance", and listens there too: a start that cannot see the user's lock
// (another runtime folder, a temporary folder planted by someone else) still finds the instance
// that owns the list. That sub-folder is made private (what this user owns there is replaced or
// closed to others); when it, or the data folder, belongs to another user, or cannot be made,
// no instance may run.
//
// Later processes find a lock held and hand their message to the instance's server (see
// InstanceServer) after checking that it belongs to their user, then wait for what became of
// it: the receiver of messageReceived may hold the reply back (delayReply) until it has stored
// the links; otherwise they are told Stored once messageReceived has returned. While nobody answers
// they try again, and when the lock's holder has gone meanwhile they decide afresh: they may find
// another holder, or become the instance themselves. Locks are kept until the process exits, so a
// lock is only ever held by an instance that listens or by a start that is about to exit; a lock
// left by a crashed process (its owner is gone) is taken over.
class SingleInstancePeer : public QObject
{
    Q_OBJECT

public:
    static const qint32 kMaxMessageBytes;
    static const int kConnectionTimeoutMs;

    // Why no instance may run in this process.
    enum class Refusal
    {
        None,
        ForeignFolder,  // folder() belongs to another user
        UnusableFolder, // folder() cannot be made, or made private
    };

    // What a later start learnt of its message.
    struct HandOverResult
    {
        enum class Outcome
        {
            Stored,       // the instance took it and stored its links
            NotStored,    // took it, and says why not all of its links are stored
            AwaitingUser, // took it; its links wait for the user's answer to a question
            Unconfirmed,  // took it, and said nothing more within the time
            NotTaken,     // nobody took it (see isPrimary: this process may be the instance now)
            Oversized,    // over the size cap: refused unread
        };
        Outcome outcome = Outcome::NotTaken;
        QString why; // the instance's reason, for NotStored and AwaitingUser
        bool taken() const { return outcome != Outcome::NotTaken && outcome != Outcome::Oversized; }
    };
    // A message taken by this instance that messageReceived has not carried yet.
    struct TakenMessage
    {
        QString text;
        InstanceReply reply;
    };

    explicit SingleInstancePeer(const QString& id, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // Another process holds an instance lock: this one should hand over and exit.
    bool isClient() const { return m_role == Role::Client; }
    // This process is the instance (also after a hand-over found the instance gone).
    bool isPrimary() const { return m_role == Role::Primary; }
    // Neither: the folder that stops this process from running, and why.
    Refusal refusal() const { return m_refusal; }
    QString refusedFolder() const { return m_refusedFolder; }

    // Hands a message to the running instance within `timeoutMs`, then waits `resultTimeoutMs`
    // at most for what became of it. A message over the size cap is not sent: the running
    // instance is only told of its size. When the instance turns out to be gone, this process
    // may have become the instance (isPrimary) and the message was not sent.
    HandOverResult handOverMessage(const QString& message, int timeoutMs, int resultTimeoutMs);
    // The same, true once the instance has taken the message, without waiting for its result.
    bool sendMessage(const QString& message, int timeoutMs);

    // Inside messageReceived: the later start is told what became of its message only when the
    // receiver sends this reply, not when messageReceived returns. Empty outside.
    InstanceReply delayReply();

    // Stops taking messages (the program is quitting); later starts wait for the locks. What was
    // taken and not yet emitted stays for takeUndeliveredMessages, and taken messages can still
    // be answered until this object is destroyed.
    void stopListening();
    // The messages taken whose messageReceived has not been emitted yet, oldest first; they never
    // will be. After stopListening, what later starts were told was taken and nobody has seen;
    // each waits for its reply.
    QList<TakenMessage> takeUndeliveredMessages();

    // The lock file this process holds or found held, and the socket it listens on or sends to:
    // the user's, else those in the data folder; empty when no lock could be had.
    QString lockFilePath() const { return m_lockFilePath; }
    QString serverName() const { return m_serverName; }
    // The private folder inside the data folder.
    static QString dataFolderPath();

signals:
    void messageReceived(const QString& message);
    // A later start's message was over the size cap and was refused unread.
    void oversizedMessageDropped(qint64 bytes);

private:
    enum class Role
    {
        Primary,
        Client,
        Unavailable,
    };
    enum class HandOver
    {
        Taken,
        Refused, // over the cap, or a server of another user
        NoAnswer,
    };

    void prepareFolders();
    void decideRole();
    void releaseLocks();
    QString pathIn(const QString& folder, const QString& suffix) const;
    bool takeLock(std::unique_ptr<QLockFile>& lock, const QString& path, bool* held);
    void startServer();
    void deliverTakenMessages();
    HandOver handOver(const QByteArray& frame, const QDeadlineTimer& deadline, int resultTimeoutMs,
                      HandOverResult* result);

    QString m_userFolder; // empty when the user has no private folder for the lock
    QString m_dataFolder; // empty when the data folder has no private sub-folder
    QString m_baseName;
    std::unique_ptr<QLockFile> m_userLock;
    std::unique_ptr<QLockFile> m_dataLock;
    QString m_lockFilePath;
    QString m_serverName;
    QStringList m_socketFiles; // what this instance listens on, removed when it stops
    std::shared_ptr<InstanceServer> m_server; // replies hold it weakly
    // Taken by the server's thread, emitted on this object's: a quit may come in between.
    QMutex m_takenLock;
    QList<TakenMessage> m_taken;
    // The message messageReceived carries now, and whether its receiver holds its reply back.
    InstanceReply m_currentReply;
    bool m_replyDelayed = false;
    Role m_role = Role::Unavailable;
    Refusal m_refusal = Refusal::None;
    QString m_refusedFolder;
};

} // namespace platform
