#include "common/download/linkcredentials.h"

#include <QHash>

namespace download {
namespace {

QHash<QString, QString>& remembered()
{
    static QHash<QString, QString> userInfoByLink;
    return userInfoByLink;
}

} // namespace

QString LinkCredentials::strip(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.isLocalFile() || url.userInfo().isEmpty()) {
        return link;
    }
    const QString bare = url.adjusted(QUrl::RemoveUserInfo).toString();
    remembered().insert(bare, url.userInfo(QUrl::FullyEncoded));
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
