#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkReply;
class QThread;

namespace download {
namespace detail {

// Refuses a reply whose head would cost the program's threads time, and says why.
// Qt's HTTP thread hands the whole head over in one queued call, and the reply then merges every
// line into its list with a search through the lines before it; a repeated "Set-Cookie" line
// re-parses every cookie before it, so that a thousand of them hold the GUI thread for seconds.
// Where the Qt that runs is the one the program was built against (QtPrivateHooks), the guard
// watches the reply's events and drops that call when the head passes a bound, then every later
// call from Qt's HTTP side; it also judges the head of an answer of 401 or 407 before Qt asks for
// credentials. On any other Qt it judges the head once the reply has taken it in
// (metaDataChanged()), which then has cost what Qt's parse costs. Either way a head too large to
// ever arrive is cut while Qt's HTTP thread reads it (see HeadReadWatch): the reply then fails
// without a head, and the guard turns that failure into the refusal. A child of the reply.
class HeaderBlockGuard : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // A description of what was refused, for the user.
    using Refused = std::function<void(const QString& description)>;

    // Servers send a few dozen lines of a few KiB; browsers give up at 256 KiB. At these bounds
    // the GUI thread spends some tens of ms on a head. A cookie line costs far more (each one
    // parses all the cookies before it again), hence its own bound, a bit above what browsers
    // keep for one site.
    static constexpr int kMaxLines = 1000;
    static constexpr qint64 kMaxBytes = 256 * 1024;
    static constexpr qint64 kMaxLineBytes = 64 * 1024;
    static constexpr int kMaxCookieLines = 50;

    // Made right after `reply` was asked of its manager.
    HeaderBlockGuard(QNetworkReply* reply, Refused refused);
    ~HeaderBlockGuard() override;
    // The reply was let go: a head too large is still dropped, but no longer reported, and a head
    // that is still on its way is cut once no other reply of its manager waits for one.
    static void disarm(QNetworkReply* reply);

    // The size of a head as it came: its lines, and its bytes with ": " and the line ends.
    static qint64 headBytes(const Headers& headers);
    // Why `headers` are refused, in words; empty when they are within the bounds.
    static QString refusal(const Headers& headers);

    // Whether this reply's heads are judged before Qt takes them in.
    bool judgesBeforeQt() const { return m_beforeQt; }
    // The log names once per kind of reply how its heads are judged; tests start it afresh.
    static void forgetLoggedKinds();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A head of a connection of `httpThread` was cut after `bytes`; `request` is Qt's request it
    // belonged to, null when not known.
    static void onHeadCut(QThread* httpThread, const QObject* request, qint64 bytes);
    void noteCut(qint64 bytes, bool alone);
    void onMetaDataChanged();
    void onReplyError();
    void refuse(const QString& description);
    // The reply no longer waits for a head; when it was let go (`letGo`) with one still to come,
    // the heads its manager still reads are cut unless another reply waits for one.
    void stopWaiting(bool letGo);

    QPointer<QNetworkReply> m_reply;
    Refused m_refused;
    const QObject* m_request = nullptr; // Qt's thread delegate of the reply, only compared
    QThread* m_httpThread = nullptr;
    bool m_beforeQt = false;
    bool m_waitingForHead = true;
    bool m_refusedOnce = false;
    qint64 m_cutAfter = -1; // a head on the reply's HTTP thread was cut after so many bytes
    // The sender of Qt's calls to the reply: nothing more of it is delivered once refused.
    const QObject* m_httpSide = nullptr;
};

} // namespace detail
} // namespace download
