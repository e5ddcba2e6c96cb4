#include "common/utilities/utils.h"

#include "common/utilities/settings.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QRegularExpression>

namespace utilities {

int maxSimultaneousDownloads()
{
    if (readSetting(Setting::UnlimitedLabel).toBool()) {
        return 100;
    }
    return readSetting(Setting::MaximumNumberLoads).toInt();
}

int trafficLimitKbs()
{
    if (!readSetting(Setting::IsTrafficLimited).toBool()) {
        return 0;
    }
    return readSetting(Setting::TrafficLimitKbs).toInt();
}

QString fileNameFromContentDisposition(QNetworkReply* reply)
{
    if (!reply) {
        return QString();
    }
    const QByteArray header = reply->rawHeader("Content-Disposition");
    if (header.isEmpty()) {
        return QString();
    }
    static const QRegularExpression fileName(QStringLiteral("filename\\s?=\\s?\\\"?([^\\\"]+)"));
    const QRegularExpressionMatch match = fileName.match(QString::fromUtf8(header));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString hostWithoutWww(const QUrl& url)
{
    QString host = url.host(QUrl::FullyDecoded);
    if (host.startsWith(QLatin1String("www."))) {
        host.remove(0, 4);
    }
    return host;
}

QString loggableUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString loggableUrl(const QString& url)
{
    const QUrl parsed(url);
    return parsed.userInfo().isEmpty() ? url : loggableUrl(parsed);
}

void setupApplicationInfo()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.1.5"));
    QCoreApplication::setApplicationName(QStringLiteral("Dravik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dravik"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dravik.org"));
}

} // namespace utilities
