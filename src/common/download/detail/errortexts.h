#pragma once

#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;

// The words of the failures a download reports to its observer. Links may carry a user's
// password: none of these texts shows it.
namespace download {
namespace detail {

// Qt's words for the reply's error (its number when Qt has none), without the link's user info.
QString errorWords(const QNetworkReply* reply, int code);

// "Network error: ..." for the reply's error `code`; a proxy that could not be found is named as
// such.
QString networkErrorText(QNetworkReply* reply, QNetworkAccessManager* manager, int code);

// A failed TLS handshake with the certificate's faults, which tell why.
QString sslFailureText(const QNetworkReply* reply, int code, const QStringList& sslErrors);

// A connection that brought nothing for the idle timeout.
QString silenceText(int idleTimeoutMs);

// A body that ended at `size` of the `known` bytes without the server saying so.
QString shortBodyText(qint64 size, qint64 known);

QString httpStatusText(int status);

// The system's reason for `error` after `text`, when it gave one.
QString withReason(const QString& text, int error);

} // namespace detail
} // namespace download
