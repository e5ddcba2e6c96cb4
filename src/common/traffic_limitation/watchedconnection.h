#pragma once

#include <QtGlobal>

#include <atomic>

class QObject;
class QThread;

namespace traffic_limitation {

// One of Qt's HTTP connections as the head watch follows it (see HeadReadWatch): whether the
// answer Qt now reads from it is still in its head, and where that answer began. The connection's
// own thread updates it at the edges of each delivery, with Qt's descriptor; the watchdog reads
// it during one, with a duplicate of its own; the GUI thread may ask for a cut. No descriptor is
// kept: a connection Qt closes must close.
class WatchedConnection
{
public:
    // `identity` tells this connection from a later one through the same socket.
    WatchedConnection(quint64 identity, bool tls, QThread* thread);

    // The socket's identity (its inode), 0 when the descriptor is none.
    static quint64 identityOf(int fd);
    // The bytes of the connection that Qt has taken so far, -1 when unknown.
    static qint64 bytesTaken(int fd);

    // Connection's thread: when the server acknowledged a request of ours since the last look, a
    // new answer begins at what Qt has taken now. Returns what Qt has taken, -1 when unknown.
    qint64 look(int fd);
    // Connection's thread: the head of the answer has ended. Its request was acknowledged before
    // the answer came, though the acknowledgement may have come with the answer, after the last
    // look: what the server has acknowledged by now begins no answer of its own.
    void closeHead(int fd);
    bool headOpen() const { return m_headOpen.load(); }
    // How much of the answer's head has come, by `taken` bytes of the connection.
    qint64 headBytes(qint64 taken) const { return taken - m_answerStart.load(); }

    // Marks the connection cut: true the first time only. Whoever gets true says why, then
    // shut()s it, so that the reason comes before the failure it causes.
    bool claimCut();
    // Shuts the reading side and throws away what has come but was not taken, so that Qt's next
    // read meets the end of the stream.
    static void shut(int fd);

    // The program let go of the request whose head this is: whoever holds a descriptor cuts it.
    void requestCut() { m_cutRequested.store(true); }
    bool cutRequested() const { return m_cutRequested.load(); }

    quint64 identity() const { return m_identity; }
    bool tls() const { return m_tls; }
    QThread* thread() const { return m_thread; }
    // The request (Qt's thread delegate) whose answer is read, where that can be known.
    const QObject* request() const { return m_request.load(); }
    void setRequest(const QObject* request) { m_request.store(request); }

    // Connection's thread: what Qt had taken when the delivery under way began.
    qint64 takenAtDeliveryStart = 0;

private:
    const quint64 m_identity;
    const bool m_tls;
    QThread* const m_thread;
    std::atomic<bool> m_headOpen{false};
    std::atomic<qint64> m_answerStart{0};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_cutRequested{false};
    std::atomic<const QObject*> m_request{nullptr};
    qint64 m_lastAcknowledged = 0; // connection's thread only
};

} // namespace traffic_limitation
