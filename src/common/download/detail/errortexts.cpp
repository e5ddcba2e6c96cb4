/*
 * Builds the translated failure texts a download reports. errorWords is the base: Qt's error
 * string with the link's URL in its loggable form and any password masked. The other functions
 * wrap those words, or their own, in "Network error: %1"; httpStatusText alone goes without it.
 */
#include "common/download/detail/errortexts.h"

#include "common/download/detail/replychecks.h"
#include "common/utilities/utils.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstring>

namespace download {
namespace detail {

namespace {

QString networkError(const QString& words)
{
    return QCoreApplication::translate("ErrorMsg", "Network error: %1").arg(words);
}

} // namespace

QString errorWords(const QNetworkReply* reply, int code)
{
    QString words = reply ? reply->errorString() : QString();
    if (reply) {
        const QUrl url = reply->url();
        // The whole URL is swapped first; a password still present elsewhere in the text then
        // becomes "***".
        words.replace(url.toString(), utilities::loggableUrl(url));
        if (!url.password().isEmpty()) {
            words.replace(url.password(), QStringLiteral("***"));
        }
    }
    // No reply, or empty words, fall back to the code's number: code 5 gives "5".
    return words.isEmpty() ? QString::number(code) : words;
}

QString networkErrorText(QNetworkReply* reply, QNetworkAccessManager* manager, int code)
{
    QString words;
    // Only host-not-found with both a reply and a manager is checked for a proxy; when no proxy
    // applies, the usual words follow.
    if (code == QNetworkReply::HostNotFoundError && reply && manager) {
        // Qt names the server here although it is the proxy that could not be found.
        const QNetworkProxy proxy = proxyFor(*manager, reply->url());
        if (proxy.type() != QNetworkProxy::NoProxy) {
            words = QCoreApplication::translate("ErrorMsg", "Proxy host \"%1\" not found")
                        .arg(proxy.hostName());
        }
    }
    if (words.isEmpty()) {
        words = errorWords(reply, code);
    }
    return networkError(words);
}

QString sslFailureText(const QNetworkReply* reply, int code, const QStringList& sslErrors)
{
    return networkError(errorWords(reply, code) + QStringLiteral(": ") +
                        sslErrors.join(QStringLiteral("; ")));
}

QString silenceText(int idleTimeoutMs)
{
    // Rounded to the nearest second, at least 1: 1499 ms gives 1 s, 1500 ms gives 2 s, 200 ms
    // gives 1 s.
    const int seconds = qMax(1, (idleTimeoutMs + 500) / 1000);
    return networkError(QCoreApplication::translate("ErrorMsg", "no data for %1 s").arg(seconds));
}

QString shortBodyText(qint64 size, qint64 known)
{
    return networkError(QCoreApplication::translate("ErrorMsg", "the server sent %1 of %2 bytes")
                            .arg(size)
                            .arg(known));
}

QString httpStatusText(int status)
{
    return QCoreApplication::translate("ErrorMsg", "HTTP status: %1").arg(status);
}

QString withReason(const QString& text, int error)
{
    // Error 0 means no system error and leaves the text as it is; strerror's words are converted
    // from the local 8-bit encoding.
    return error == 0 ? text
                      : text + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error));
}

} // namespace detail
} // namespace download
