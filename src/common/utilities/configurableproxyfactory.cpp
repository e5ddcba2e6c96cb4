#include "common/utilities/configurableproxyfactory.h"

#include "common/utilities/settings.h"

QList<QNetworkProxy> ConfigurableProxyFactory::queryProxy(const QNetworkProxyQuery& /*query*/)
{
    using utilities::readSetting;
    using utilities::Setting;
    QList<QNetworkProxy> proxies;
    if (readSetting(Setting::UseProxy).toBool()) {
        proxies.append(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, readSetting(Setting::ProxyAddress).toString(),
                          static_cast<quint16>(readSetting(Setting::ProxyPort).toUInt())));
    }
    proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return proxies;
}
