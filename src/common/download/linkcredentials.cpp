#include "common/download/linkcredentials.h"

#include "common/utilities/utils.h"

#include <QHash>

namespace download {
namespace {

QHash<QString, QString>& remembered()
{
    static QHash<QString, QString> userInfoByLink;
    return userInfoByLink;
}

// User info cut out of a link's text, in the encoded form QUrl::setUserInfo takes strictly.
QString encodedUserInfo(const QString& written)
{
    const int colon = written.indexOf(QLatin1Char(':'));
    const auto encoded = [](const QString& part) {
        return QString::fromLatin1(
            QUrl::toPercentEncoding(QUrl::fromPercentEncoding(part.toUtf8())));
    };
    if (colon < 0) {
        return encoded(written);
    }
    return encoded(written.left(colon)) + QLatin1Char(':') + encoded(written.mid(colon + 1));
}

} // namespace

QString LinkCredentials::strip(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (url.isLocalFile() || url.scheme().isEmpty()) {
        return link; // a path
    }
    if (url.scheme() == QLatin1String("magnet")) {
        // A tracker's user info: this run's session was given the whole link.
        return utilities::withoutUserInfo(link);
    }
    if (url.isValid() && !url.host().isEmpty()) {
        if (url.userInfo().isEmpty()) {
            return link;
        }
        const QString bare = url.adjusted(QUrl::RemoveUserInfo).toString();
        remembered().insert(bare, url.userInfo(QUrl::FullyEncoded));
        return bare;
    }
    // A link QUrl cannot read as one with a host ("http://u:p@@h", a slash in the password,
    // "http:///u:p@h"): its user info is cut out of the text, and kept for the host that follows.
    QStringList removed;
    const QString bare = utilities::withoutUserInfo(link, &removed);
    if (!removed.isEmpty()) {
        remembered().insert(bare, encodedUserInfo(removed.first()));
    }
    return bare;
}

QUrl LinkCredentials::withCredentials(const QString& link)
{
    QUrl url(link);
    const auto it = remembered().constFind(link);
    if (it != remembered().constEnd()) {
        url.setUserInfo(it.value(), QUrl::StrictMode);
    }
    return url;
}

void LinkCredentials::forgetAll()
{
    remembered().clear();
}

} // namespace download
