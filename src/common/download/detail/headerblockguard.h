#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QAtomicInt;
class QNetworkReply;

namespace download {
namespace detail {

// Refuses a reply whose head would cost the program's threads time before Qt takes it in.
// Qt's HTTP thread hands the whole head over in one queued call, and the reply then merges every
// line into its list with a search through the lines before it; a repeated "Set-Cookie" line
// re-parses every cookie before it, so that a thousand of them hold the GUI thread for seconds.
// The guard watches the reply's events and drops that call when the head passes a bound, then
// every later call from Qt's HTTP side, and reports it. Qt's HTTP thread reads a head one byte
// per system call for as long as the server sends: a head too large to ever arrive is cut there
// (see HeadReadWatch), and the guard is told. A child of the reply.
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

    HeaderBlockGuard(QNetworkReply* reply, Refused refused);
    ~HeaderBlockGuard() override;
    // The reply was let go: a head too large is still dropped, but no longer reported.
    static void disarm(QNetworkReply* reply);

    // The size of a head as it came: its lines, and its bytes with ": " and the line ends.
    static qint64 headBytes(const Headers& headers);
    // Why `headers` are refused, in words; empty when they are within the bounds.
    static QString refusal(const Headers& headers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Qt's HTTP thread cut the head after `bytes`; `httpSide` sends the reply its calls.
    static void onHeadCut(const QAtomicInt* key, const QObject* httpSide, qint64 bytes);
    void refuse(const QObject* httpSide, const QString& description);

    Refused m_refused;
    const QAtomicInt* m_key = nullptr;
    bool m_refusedOnce = false;
    // The sender of the refused head: nothing more of it reaches the reply.
    const QObject* m_httpSide = nullptr;
};

} // namespace detail
} // namespace download
