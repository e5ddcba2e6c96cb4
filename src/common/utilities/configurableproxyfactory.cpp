#include "common/utilities/configurableproxyfactory.h"

#include "common/utilities/settings.h"

QList<QNetworkProxy> ConfigurableProxyFactory::queryProxy(const QNetworkProxyQuery& /*query*/)
{
    using utilities::readSetting;
    using utilities::Setting;
    if (!readSetting(Setting::UseProxy).toBool()) {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    // No direct entry after it: Qt would take that when the proxy fails.
    return {QNetworkProxy(QNetworkProxy::Socks5Proxy, readSetting(Setting::ProxyAddress).toString(),
                          static_cast<quint16>(readSetting(Setting::ProxyPort).toUInt()))};
}
