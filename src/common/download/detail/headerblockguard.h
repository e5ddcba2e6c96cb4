#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QNetworkReply;

namespace download {
namespace detail {

// Refuses a reply whose head is too large before Qt takes it in on the reply's thread. Qt's HTTP
// thread hands the whole head over in one queued call, and the reply then merges every line
// into its list with a search through the lines before it: 200,000 lines hold the GUI thread
// for minutes. The guard watches the reply's events, drops that call (and everything after it)
// when the head passes a bound, and reports it. A child of the reply.
class HeaderBlockGuard : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Refused = std::function<void(int lines, qint64 bytes)>;

    // Far beyond what servers send, far below what costs time.
    static constexpr int kMaxLines = 1000;
    static constexpr qint64 kMaxBytes = 256 * 1024;

    HeaderBlockGuard(QNetworkReply* reply, Refused refused);
    // The reply was let go: a head too large is still dropped, but no longer reported.
    static void disarm(QNetworkReply* reply);

    // The size of a head as it came: its lines, and its bytes with ": " and the line ends.
    static qint64 headBytes(const Headers& headers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Refused m_refused;
    bool m_refusedOnce = false;
};

} // namespace detail
} // namespace download
