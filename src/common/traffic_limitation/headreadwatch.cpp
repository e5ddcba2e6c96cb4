#include "common/traffic_limitation/headreadwatch.h"

#include "common/traffic_limitation/headwatchdog.h"
#include "common/traffic_limitation/qthttpinternals.h"
#include "common/traffic_limitation/qtprivatehooks.h"
#include "common/traffic_limitation/watchedconnection.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QEvent>
#include <QMutex>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace traffic_limitation {
namespace {

std::atomic<qint64> maxHeadBytes{0};
std::atomic<HeadReadWatch::CutHandler> cutHandler{nullptr};
// Qt's HTTP reply does not say when a head ends: nothing is cut, as the body would count too.
std::atomic<bool> blind{false};

// Through TLS, Qt takes records ahead of what it decrypts and reads: a head is held to the limit
// with room for the records' own bytes and one record not yet decrypted.
constexpr qint64 kTlsAllowance = 32 * 1024;

using Connection = std::shared_ptr<WatchedConnection>;

class ConnectionLink;

// The followed sockets of one thread, and the connection whose event is being delivered, when
// that is known.
struct ThreadConnections
{
    bool http = false; // the thread serves Qt's HTTP requests
    std::vector<ConnectionLink*> links;
    std::weak_ptr<WatchedConnection> current;
};
thread_local ThreadConnections thisThread;

// GUI thread: the newest of Qt's HTTP requests, on its way to the thread that serves it.
thread_local QPointer<QObject> newestRequest;

// Every followed connection, for cuts asked for by the GUI thread. Never destroyed: connections
// may go after static destruction has begun.
QMutex& registryMutex()
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}
std::vector<Connection>& registry()
{
    static auto* connections = new std::vector<Connection>;
    return *connections;
}

bool isClass(const QObject* object, const char* name, std::atomic<const QMetaObject*>& known)
{
    const QMetaObject* type = object->metaObject();
    if (type == known.load(std::memory_order_relaxed)) {
        return true;
    }
    if (qstrcmp(type->className(), name) != 0) {
        return false;
    }
    known.store(type);
    return true;
}

// The object that carries one request of Qt's to its HTTP thread and back.
bool isRequest(const QObject* object)
{
    static std::atomic<const QMetaObject*> known{nullptr};
    return isClass(object, "QHttpThreadDelegate", known);
}

void reportCut(WatchedConnection& connection, qint64 headBytes)
{
    qWarning() << "HeadReadWatch: cut a head of more than" << maxHeadBytes.load() << "bytes after"
               << headBytes;
    if (const HeadReadWatch::CutHandler handler = cutHandler.load()) {
        handler(connection.thread(), connection.request(), headBytes);
    }
}

bool isFollowable(const QAbstractSocket& socket)
{
    // Through a proxy Qt reads the connection in a socket of the proxy's own.
    const QObject* parent = socket.parent();
    const QNetworkProxy::ProxyType proxy = socket.proxy().type();
    return socket.socketType() == QAbstractSocket::TcpSocket &&
           (!parent || qobject_cast<const QSslSocket*>(parent)) &&
           (proxy == QNetworkProxy::NoProxy || proxy == QNetworkProxy::DefaultProxy);
}

// Kept with each socket the hook has seen (a child), on the socket's thread: the connection
// followed through it. Qt connects a socket anew to send a request again, so the connection is
// the socket's current one.
class ConnectionLink : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionLink(QAbstractSocket* socket)
        : QObject(socket), m_socket(socket), m_followable(isFollowable(*socket))
    {
        thisThread.links.push_back(this);
    }

    ~ConnectionLink() override
    {
        replace(nullptr);
        auto& links = thisThread.links;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
    }

    // Qt's descriptor of the socket, -1 when it has none.
    int fd() const { return int(m_socket->socketDescriptor()); }

    // The connection the socket now has, null when it has none or is not followed.
    Connection connection()
    {
        const quint64 identity = m_followable ? WatchedConnection::identityOf(fd()) : 0;
        if (identity == 0) {
            return nullptr;
        }
        if (!m_connection || m_connection->identity() != identity) {
            replace(std::make_shared<WatchedConnection>(
                identity, qobject_cast<QSslSocket*>(m_socket->parent()) != nullptr,
                QThread::currentThread()));
        }
        return m_connection;
    }

private:
    void replace(Connection followed)
    {
        const QMutexLocker locker(&registryMutex());
        auto& all = registry();
        if (m_connection) {
            all.erase(std::remove(all.begin(), all.end(), m_connection), all.end());
        }
        m_connection = std::move(followed);
        if (m_connection) {
            all.push_back(m_connection);
        }
    }

    QAbstractSocket* const m_socket;
    const bool m_followable;
    Connection m_connection;
};

ConnectionLink* linkOf(QAbstractSocket* socket)
{
    if (auto* link = socket->findChild<ConnectionLink*>(QString(), Qt::FindDirectChildrenOnly)) {
        return link;
    }
    return new ConnectionLink(socket);
}

// For TLS, the plain socket under the encrypted one: it has the descriptor.
QAbstractSocket* plainSocketOf(QAbstractSocket* socket)
{
    if (socket && qobject_cast<QSslSocket*>(socket)) {
        return socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    }
    return socket;
}

// The socket an event is about to serve, when that is known publicly. Qt reads a socket on its
// read notifications (for TLS those of the plain socket), but also in calls it queues to the
// socket or to its HTTP channel, whose socket is not to be known publicly.
QAbstractSocket* socketFor(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::SockAct) {
        // The notifier belongs to the socket engine, the engine to the socket.
        auto* notifier = qobject_cast<QSocketNotifier*>(receiver);
        if (!notifier || notifier->type() == QSocketNotifier::Exception || !notifier->parent()) {
            return nullptr;
        }
        return qobject_cast<QAbstractSocket*>(notifier->parent()->parent());
    }
    return plainSocketOf(qobject_cast<QAbstractSocket*>(receiver));
}

// Kept with each of Qt's HTTP replies (a child): learns, on the reply's thread, that its head has
// ended, before Qt reads any of the body.
class HeadEnd : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void onHeaderChanged() { closeGuessedHead(); }

private:
    // The connection whose head this was: the one Qt has read from during this delivery.
    static void closeGuessedHead()
    {
        std::vector<ConnectionLink*> open;
        std::vector<ConnectionLink*> read;
        ConnectionLink* current = nullptr;
        const Connection delivered = thisThread.current.lock();
        for (ConnectionLink* link : thisThread.links) {
            const Connection connection = link->connection();
            if (connection && connection->headOpen()) {
                open.push_back(link);
                if (WatchedConnection::bytesTaken(link->fd()) != connection->takenAtDeliveryStart) {
                    read.push_back(link);
                }
                if (connection == delivered) {
                    current = link;
                }
            }
        }
        const bool currentRead =
            current && std::find(read.begin(), read.end(), current) != read.end();
        if (read.size() == 1) {
            closeHead(read.front());
        } else if (current && (read.empty() || currentRead)) {
            closeHead(current);
        } else {
            // Through TLS the bytes may have come in an earlier delivery. None of those it may
            // have been is held to the limit any more: a body is never cut as a head.
            for (ConnectionLink* link : read.empty() ? open : read) {
                closeHead(link);
            }
        }
    }

    static void closeHead(ConnectionLink* link) { link->connection()->closeHead(link->fd()); }
};

// Learns when the heads of the request's HTTP reply end, once Qt has made it.
void followReplyOf(QObject* request)
{
    for (QObject* child : request->children()) {
        if (qstrcmp(child->metaObject()->className(), "QHttpNetworkReply") != 0 ||
            child->findChild<HeadEnd*>(QString(), Qt::FindDirectChildrenOnly)) {
            continue;
        }
        auto* end = new HeadEnd(child);
        if (!QObject::connect(child, SIGNAL(headerChanged()), end, SLOT(onHeaderChanged()),
                              Qt::DirectConnection)) {
            delete end;
            if (!blind.exchange(true)) {
                qWarning() << "HeadReadWatch: Qt's HTTP reply has no headerChanged() signal;"
                              " heads are not bounded";
            }
        }
    }
}

// Notes new answers on the thread's connections, and cuts heads over the limit or let go.
void look(qint64 limit, bool deliveryStart)
{
    for (ConnectionLink* link : thisThread.links) {
        const Connection connection = link->connection();
        if (!connection) {
            continue;
        }
        const int fd = link->fd();
        const qint64 taken = connection->look(fd);
        if (deliveryStart) {
            connection->takenAtDeliveryStart = taken;
        }
        if (taken < 0 || !connection->headOpen()) {
            continue;
        }
        const qint64 bound = connection->tls() ? limit + kTlsAllowance : limit;
        if (connection->cutRequested() && connection->claimCut()) {
            qDebug() << "HeadReadWatch: cut the head of a request that was let go";
            WatchedConnection::shut(fd);
        } else if (connection->headBytes(taken) > bound && connection->claimCut()) {
            reportCut(*connection, connection->headBytes(taken));
            WatchedConnection::shut(fd);
        }
    }
}

} // namespace

void HeadReadWatch::setLimit(qint64 limit, CutHandler handler)
{
    qint64 none = 0;
    if (maxHeadBytes.compare_exchange_strong(none, limit)) {
        cutHandler.store(handler);
    }
}

void HeadReadWatch::noteThreadChange(QObject* receiver)
{
    if (isRequest(receiver)) {
        newestRequest = receiver;
    }
}

QObject* HeadReadWatch::takeNewRequest()
{
    QObject* request = newestRequest.data();
    newestRequest.clear();
    return request && request->thread() != QThread::currentThread() ? request : nullptr;
}

void HeadReadWatch::letGo(QThread* httpThread, const QObject* request, bool lastWaiting)
{
    bool requested = false;
    {
        const QMutexLocker locker(&registryMutex());
        for (const Connection& connection : registry()) {
            if (connection->thread() == httpThread && connection->headOpen() &&
                ((request && connection->request() == request) || lastWaiting)) {
                connection->requestCut();
                requested = true;
            }
        }
    }
    if (requested) {
        HeadWatchdog::instance().wake(); // the thread may be deaf inside a head
    }
}

HeadReadWatch::HeadReadWatch(QObject* receiver, QEvent* event)
{
    const qint64 limit = maxHeadBytes.load(std::memory_order_relaxed);
    if (limit <= 0 || blind.load(std::memory_order_relaxed)) {
        return;
    }
    if (event->type() == QEvent::MetaCall && isRequest(receiver)) {
        thisThread.http = true;
        m_delegate = receiver; // its HTTP reply is looked for once the call is done
    }
    if (!thisThread.http) {
        return;
    }
    m_active = true;
    m_outerCurrent = thisThread.current;
    QAbstractSocket* socket = nullptr;
    const QObject* request = nullptr;
    if (QtPrivateHooks::usable()) {
        const QtHttpInternals::Served served = QtHttpInternals::servedBy(receiver, event);
        socket = plainSocketOf(served.socket);
        request = served.request;
    }
    if (!socket) {
        socket = socketFor(receiver, event);
    }
    const Connection current = socket ? linkOf(socket)->connection() : nullptr;
    if (current && request) {
        current->setRequest(request);
    }
    thisThread.current = current;
    look(limit, true);
    std::vector<HeadWatchdog::Entry> open;
    for (ConnectionLink* link : thisThread.links) {
        const Connection connection = link->connection();
        const int fd = connection && !connection->tls() && connection->headOpen()
                           ? fcntl(link->fd(), F_DUPFD_CLOEXEC, 0)
                           : -1;
        if (fd >= 0) {
            open.push_back({connection, fd});
        }
    }
    if (!open.empty()) {
        m_followToken = HeadWatchdog::instance().follow(std::move(open), limit, &reportCut);
    }
}

HeadReadWatch::~HeadReadWatch()
{
    if (!m_active) {
        return;
    }
    if (m_followToken) {
        HeadWatchdog::instance().unfollow(m_followToken);
    }
    look(maxHeadBytes.load(std::memory_order_relaxed), false);
    thisThread.current = m_outerCurrent;
    if (m_delegate) {
        followReplyOf(m_delegate);
    }
}

} // namespace traffic_limitation

#include "headreadwatch.moc"
