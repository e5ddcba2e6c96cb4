#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The running instance's end of the hand-over from later starts. It runs on a thread of its own,
// so a later start is answered at once whatever the program's window is busy with (its start-up,
// a dialog, hundreds of links being added); what it takes is handed to the callbacks on that
// thread.
//
// One message a connection:
//   later start: a 4-byte big-endian length, then that many bytes of UTF-8;
//   instance:    kAcknowledge once the whole message is in, or kRefused for a length over the
//                cap (the message itself is never read);
//   later start: kAcknowledge again, and only now is the message taken;
//   instance:    once it has done what the message asks (answer()), its result: one byte
//                (Result), a 4-byte big-endian length and that many bytes of UTF-8 that say why
//                the links were not stored (empty when they were).
// A later start that gives up before its second byte is out (its time is up, the connection was
// lost) reports failure and its message is dropped, so a link is taken exactly when its start
// says so; it may connect again while its time lasts. A taken message waits for its result
// apart from the connections being served (at most kMaxAwaiting of them, for kResultTimeoutMs
// at most, then closed unanswered): storing the links may take the program a while.
//
// Connections come from this user only. At most kMaxConnections are served at a time, each
// buffering at most one message: when full, the oldest that has sent nothing yet is closed (a
// later start writes as soon as it is connected), and when none has, new ones wait in the
// backlog. A connection that has not completed its message within kConnectionTimeoutMs, or its
// confirmation within kConfirmTimeoutMs, is closed. Closing an acknowledged connection (at that
// timeout, or when the server stops) first shuts its reading, so that the confirmation either
// arrived and is taken, or fails at the later start.
//
// The thread is woken to stop through an eventfd, else a pipe; without either (no descriptor
// left) it looks for the stop every kIdleCheckMs. A failing poll (too many descriptors for the
// limit, no memory) is logged and tried again shortly, the newest connection without a message
// closed each time it fails again, so the server serves again once the cause is gone.
class InstanceServer
{
public:
    static constexpr char kAcknowledge = '\x06';
    static constexpr char kRefused = '\x15';
    static constexpr qint32 kMaxMessageBytes = 1 << 20;
    static constexpr int kMaxConnections = 64;
    static constexpr int kConnectionTimeoutMs = 2000;
    static constexpr int kConfirmTimeoutMs = 10000;
    static constexpr int kIdleCheckMs = 100;
    static constexpr int kMaxAwaiting = 256;
    static constexpr int kResultTimeoutMs = 30000;
    static constexpr int kMaxReasonBytes = 4096;

    // What became of a taken message.
    enum class Result : char
    {
        Stored = 'S',       // its links are in the stored list (or it asked for nothing more)
        NotStored = 'N',    // some or all of them are not, for the reason given
        AwaitingUser = 'Q', // they wait for the user's answer to a question in the window
    };

    struct Callbacks
    {
        // `id` names the message in answer().
        std::function<void(quint64 id, const QString& message)> messageTaken;
        std::function<void(qint64 bytes)> oversizedMessageRefused;
    };

    // Serves the listening sockets, which it owns from now on.
    InstanceServer(std::vector<int> listeners, Callbacks callbacks);
    // Closes every connection and the listening sockets.
    ~InstanceServer();

    // False when its thread could not be started: later starts get no answer (logged).
    bool isServing() const { return m_thread.joinable(); }

    // Tells the later start of a taken message what became of it; nothing once it has been told,
    // gave up or was closed. Any thread.
    void answer(quint64 id, Result result, const QString& why = QString());
    // Takes no more messages: the thread ends, confirmations on their way are taken, other
    // connections and the listening sockets are closed. Taken messages may still be answered.
    void stopTaking();

    // Whether the other end of a connected socket is a process of this user.
    static bool peerIsSameUser(int fd);

    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

private:
    struct Connection
    {
        int fd = -1;
        QByteArray frame; // what has come of the length and the message
        qint64 deadline = 0;
        bool acknowledged = false;
    };
    struct Awaiting
    {
        int fd = -1;
        qint64 deadline = 0;
    };

    void run();
    // After a failed poll: waits a little (or until stopped) and makes the next one smaller.
    void recoverFromPollFailure(int error, int failures);
    void wake();
    bool stopping() const { return m_stopping.load(); }
    void accept(int listener);
    // False once the connection is done with.
    bool serve(Connection& connection);
    // Before an acknowledged connection is closed: its confirmation, if it came, is taken.
    void takeLastConfirmation(Connection& connection);
    bool evictSilentConnection();
    void close(Connection& connection);
    // The confirmed connection waits for its result; the callback is told.
    void take(Connection& connection);
    // Closes those whose result is overdue; the earliest deadline left, or -1.
    qint64 closeOverdueResults(qint64 now);
    bool awaitingFull();

    std::vector<int> m_listeners;
    Callbacks m_callbacks;
    std::vector<Connection> m_connections; // oldest first
    qint64 m_acceptPausedUntil = 0;
    int m_wake = -1;      // read end: an eventfd, or a pipe's; -1 without
    int m_wakeWrite = -1; // the eventfd again, or the pipe's write end
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    bool m_stopped = false;

    std::mutex m_awaitingLock; // m_awaiting is also answered from other threads
    std::map<quint64, Awaiting> m_awaiting;
    quint64 m_lastId = 0;
};

} // namespace platform
