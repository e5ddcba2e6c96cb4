#include "common/traffic_limitation/headreadwatch.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QPointer>
#include <QSharedPointer>
#include <QSocketNotifier>
#include <QSslSocket>

// Qt's HTTP connection channel, its current reply and the reply's thread-side delegate, read on
// the connection's own thread.
#include <QtCore/private/qobject_p.h>
#include <QtNetwork/private/qhttpnetworkconnectionchannel_p.h>
#include <QtNetwork/private/qhttpnetworkreply_p.h>
#include <QtNetwork/private/qhttpthreaddelegate_p.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if QT_VERSION != QT_VERSION_CHECK(5, 15, 8)
#error "HeadReadWatch reads the private HTTP objects of Qt 5.15.8: check them against this Qt"
#endif

namespace traffic_limitation {

class HeadEnd;

struct WatchedDelivery
{
    int fd = -1;           // our own duplicate of the connection's descriptor
    qint64 startTaken = 0; // the connection's bytes that Qt had taken when the delivery began
    qint64 headBefore = 0; // the head's bytes that Qt had read before it
    std::atomic<bool> headDone{false};
    std::atomic<bool> cut{false};
    QSharedPointer<QAtomicInt> key;
    const QObject* httpSide = nullptr;
    QPointer<HeadEnd> end;
    WatchedDelivery* outer = nullptr; // a delivery of the same reply that this one is nested in
};

// Kept with each of Qt's HTTP replies (a child): learns when the head is complete, on the
// reply's thread, before Qt reads any of the body.
class HeadEnd : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    WatchedDelivery* current = nullptr;

public slots:
    void onHeaderChanged()
    {
        if (current) {
            current->headDone.store(true);
        }
    }
};

// Kept with each socket the hook has seen (a child): the HTTP channel that reads it, if any.
class ChannelLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QPointer<QObject> channel;
};

namespace {

std::atomic<qint64> maxHeadBytes{0};
std::atomic<HeadReadWatch::CutHandler> cutHandler{nullptr};

const int kCheckIntervalMs = 5;

QHttpNetworkReplyPrivate* privateOf(QHttpNetworkReply* reply)
{
    return static_cast<QHttpNetworkReplyPrivate*>(QObjectPrivate::get(reply));
}

bool isReadingHead(const QHttpNetworkReplyPrivate& reply)
{
    return reply.state == QHttpNetworkReplyPrivate::NothingDoneState ||
           reply.state == QHttpNetworkReplyPrivate::ReadingStatusState ||
           reply.state == QHttpNetworkReplyPrivate::ReadingHeaderState;
}

// The connection's bytes that the application has taken so far, -1 when unknown. Received
// first, queued second: a byte that arrives between the two only makes the count smaller.
qint64 bytesTaken(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) {
        return -1;
    }
    int queued = 0;
    if (ioctl(fd, SIOCINQ, &queued) != 0) {
        return -1;
    }
    return qint64(info.tcpi_bytes_received) - queued;
}

void cut(WatchedDelivery& delivery, int fd, qint64 headBytes)
{
    if (delivery.cut.exchange(true)) {
        return;
    }
    qWarning() << "HeadReadWatch: cut a head of more than" << maxHeadBytes.load() << "bytes after"
               << headBytes;
    if (const HeadReadWatch::CutHandler handler = cutHandler.load()) {
        handler(delivery.key.data(), delivery.httpSide, headBytes);
    }
    ::shutdown(fd, SHUT_RD);
}

// Follows the deliveries that are reading a head, every few ms while there are any. Never
// destroyed: its thread may be waiting when the process ends.
class Watchdog
{
public:
    static Watchdog& instance()
    {
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    void add(WatchedDelivery* delivery)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        m_deliveries.push_back(delivery);
        m_wake.notify_one();
    }

    // Once this returns, the watchdog no longer touches `delivery`.
    void remove(WatchedDelivery* delivery)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_deliveries.begin(); it != m_deliveries.end(); ++it) {
            if (*it == delivery) {
                m_deliveries.erase(it);
                return;
            }
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_deliveries.empty(); });
            // A head of a sound size is read long before this.
            m_wake.wait_for(lock, std::chrono::milliseconds(kCheckIntervalMs));
            for (WatchedDelivery* delivery : m_deliveries) {
                check(*delivery);
            }
        }
    }

    static void check(WatchedDelivery& delivery)
    {
        const qint64 taken = bytesTaken(delivery.fd);
        if (taken < 0 || delivery.cut.load()) {
            return;
        }
        const qint64 head = delivery.headBefore + taken - delivery.startTaken;
        // Read after the count: a head that ended within the limit has said so by now.
        if (head > maxHeadBytes.load() && !delivery.headDone.load()) {
            cut(delivery, delivery.fd, head);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<WatchedDelivery*> m_deliveries;
    bool m_started = false;
};

void warnOnce(std::atomic<bool>& warned, const char* text)
{
    if (!warned.exchange(true)) {
        qWarning() << "HeadReadWatch:" << text;
    }
}

// Qt's channel reads the socket it connects to: this one, or for TLS the encrypted socket that
// wraps it.
QObject* findChannel(QAbstractSocket* socket)
{
    for (QObject* candidate : {static_cast<QObject*>(socket), socket->parent()}) {
        auto* device = qobject_cast<QAbstractSocket*>(candidate);
        if (!device) {
            continue;
        }
        const QObjectList receivers = QObjectPrivate::get(device)->receiverList("readyRead()");
        for (QObject* receiver : receivers) {
            if (qstrcmp(receiver->metaObject()->className(), "QHttpNetworkConnectionChannel") ==
                    0 &&
                static_cast<QHttpNetworkConnectionChannel*>(receiver)->socket == device) {
                return receiver;
            }
        }
    }
    return nullptr;
}

QHttpNetworkConnectionChannel* channelOf(QAbstractSocket* socket)
{
    auto* link = socket->findChild<ChannelLink*>(QString(), Qt::FindDirectChildrenOnly);
    if (!link) {
        link = new ChannelLink(socket);
        link->channel = findChannel(socket);
    }
    return static_cast<QHttpNetworkConnectionChannel*>(link->channel.data());
}

bool isChannel(const QObject* object)
{
    static std::atomic<const QMetaObject*> channelType{nullptr};
    const QMetaObject* type = object->metaObject();
    if (type == channelType.load(std::memory_order_relaxed)) {
        return true;
    }
    if (qstrcmp(type->className(), "QHttpNetworkConnectionChannel") != 0) {
        return false;
    }
    channelType.store(type);
    return true;
}

// The HTTP channel whose socket an event is about to serve. Qt reads a reply on the socket's read
// notifications, but also right after writing the request (an answer already waiting) and in
// calls it queues to the channel or, for TLS, to the socket.
QHttpNetworkConnectionChannel* channelFor(QObject* receiver, QEvent* event)
{
    QAbstractSocket* socket = nullptr;
    if (event->type() == QEvent::SockAct) {
        // The notifier belongs to the socket engine, the engine to the socket.
        auto* notifier = qobject_cast<QSocketNotifier*>(receiver);
        if (!notifier || notifier->type() == QSocketNotifier::Exception || !notifier->parent()) {
            return nullptr;
        }
        socket = qobject_cast<QAbstractSocket*>(notifier->parent()->parent());
    } else if (event->type() == QEvent::MetaCall) {
        if (isChannel(receiver)) {
            return static_cast<QHttpNetworkConnectionChannel*>(receiver);
        }
        socket = qobject_cast<QAbstractSocket*>(receiver);
    }
    QHttpNetworkConnectionChannel* channel = socket ? channelOf(socket) : nullptr;
    return channel && channel->socket ? channel : nullptr;
}

HeadEnd* headEndOf(QHttpNetworkReply* reply)
{
    if (auto* end = reply->findChild<HeadEnd*>(QString(), Qt::FindDirectChildrenOnly)) {
        return end;
    }
    auto* end = new HeadEnd(reply);
    if (!QObject::connect(reply, SIGNAL(headerChanged()), end, SLOT(onHeaderChanged()),
                          Qt::DirectConnection)) {
        static std::atomic<bool> warned{false};
        warnOnce(warned, "Qt's HTTP reply has no headerChanged() signal; heads are not watched");
        delete end;
        return nullptr;
    }
    return end;
}

} // namespace

void HeadReadWatch::setLimit(qint64 limit, CutHandler handler)
{
    qint64 none = 0;
    if (maxHeadBytes.compare_exchange_strong(none, limit)) {
        cutHandler.store(handler);
    }
}

HeadReadWatch::HeadReadWatch(QObject* receiver, QEvent* event)
{
    const qint64 limit = maxHeadBytes.load(std::memory_order_relaxed);
    QHttpNetworkConnectionChannel* channel = limit > 0 ? channelFor(receiver, event) : nullptr;
    if (!channel || !channel->reply || !isReadingHead(*privateOf(channel->reply))) {
        return;
    }
    const int fd = int(channel->socket->socketDescriptor());
    if (fd < 0) {
        return;
    }
    auto delivery = std::make_unique<WatchedDelivery>();
    delivery->headBefore = privateOf(channel->reply)->fragment.size();
    QObject* delegate = channel->reply->parent();
    if (delegate && qstrcmp(delegate->metaObject()->className(), "QHttpThreadDelegate") == 0) {
        delivery->key = static_cast<QHttpThreadDelegate*>(delegate)->pendingDownloadData;
        delivery->httpSide = delegate;
    } else {
        static std::atomic<bool> warned{false};
        warnOnce(warned, "Qt's HTTP reply has no thread delegate; a cut head shows as a closed "
                         "connection");
    }
    if (delivery->headBefore > limit) {
        cut(*delivery, fd, delivery->headBefore);
        return;
    }
    // Through TLS Qt reads only what has been decrypted, and each delivery is checked above.
    if (qobject_cast<QSslSocket*>(channel->socket)) {
        return;
    }
    delivery->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    delivery->startTaken = delivery->fd < 0 ? -1 : bytesTaken(delivery->fd);
    HeadEnd* end = delivery->startTaken < 0 ? nullptr : headEndOf(channel->reply);
    if (!end) {
        if (delivery->fd >= 0) {
            ::close(delivery->fd);
        }
        return;
    }
    delivery->end = end;
    delivery->outer = end->current;
    end->current = delivery.get();
    m_delivery = delivery.release();
    Watchdog::instance().add(m_delivery);
}

HeadReadWatch::~HeadReadWatch()
{
    if (!m_delivery) {
        return;
    }
    Watchdog::instance().remove(m_delivery);
    if (m_delivery->end && m_delivery->end->current == m_delivery) {
        m_delivery->end->current = m_delivery->outer;
    }
    ::close(m_delivery->fd);
    delete m_delivery;
}

} // namespace traffic_limitation

#include "headreadwatch.moc"
