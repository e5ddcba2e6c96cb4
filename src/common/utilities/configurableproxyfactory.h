#pragma once

#include <QNetworkProxyFactory>

// The application-wide proxy choice for plain downloads: the SOCKS5 proxy of the settings when it
// is switched on, else a direct connection. A configured proxy is the only way out: when it is
// down or cannot be found the download fails with its error instead of going direct. The settings
// are read on every query, so a change applies to the next connection.
class ConfigurableProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy>
    queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;
};
