#include "common/utilities/authentication_helper.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/settings.h"
#include "support/testmain.h"

#include <QAuthenticator>
#include <QSignalSpy>

using utilities::Setting;

class TestAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void promptsOncePerKind();
    void cancelledPromptLeavesItEmpty();
    void proxyFactory_data();
    void proxyFactory();
};

void TestAuthentication::promptsOncePerKind()
{
    utilities::AuthenticationHelper helper;
    int prompts = 0;
    connect(&helper, &utilities::AuthenticationHelper::authNeedLogin,
            [&](utilities::ICredentialsRetriever* retriever) {
                ++prompts;
                retriever->setCredentials({"user" + QString::number(prompts), "pw"});
            });
    QAuthenticator server;
    helper.onAuthenticationRequired(&server);
    QCOMPARE(prompts, 1);
    QCOMPARE(server.user(), QString("user1"));
    QCOMPARE(server.password(), QString("pw"));

    QAuthenticator proxy;
    helper.onProxyAuthenticationRequired(&proxy);
    QCOMPARE(prompts, 2);
    QCOMPARE(proxy.user(), QString("user2"));

    // A second request of either kind (a wrong password, say) is not asked again.
    QAuthenticator again;
    helper.onAuthenticationRequired(&again);
    helper.onProxyAuthenticationRequired(&again);
    QCOMPARE(prompts, 2);
    QVERIFY(again.user().isEmpty());
    QVERIFY(again.password().isEmpty());
}

void TestAuthentication::cancelledPromptLeavesItEmpty()
{
    utilities::AuthenticationHelper helper;
    connect(&helper, &utilities::AuthenticationHelper::authNeedLogin,
            [](utilities::ICredentialsRetriever*) {}); // the dialog was cancelled
    QAuthenticator authenticator;
    authenticator.setUser("stale");
    helper.onAuthenticationRequired(&authenticator);
    QCOMPARE(authenticator.user(), QString());
    QCOMPARE(authenticator.password(), QString());
}

void TestAuthentication::proxyFactory_data()
{
    QTest::addColumn<QVariant>("use");
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<QVariant>("port");
    QTest::addColumn<bool>("socks");
    QTest::addColumn<int>("expectedPort");
    QTest::newRow("off") << QVariant(false) << QVariant("10.0.0.1") << QVariant(1080) << false << 0;
    QTest::newRow("not set") << QVariant() << QVariant() << QVariant() << false << 0;
    QTest::newRow("on") << QVariant(true) << QVariant("127.0.0.1") << QVariant(1080) << true
                        << 1080;
    QTest::newRow("port cut to 16 bits")
        << QVariant(true) << QVariant("127.0.0.1") << QVariant(70000) << true << 4464;
}

void TestAuthentication::proxyFactory()
{
    QFETCH(QVariant, use);
    QFETCH(QVariant, address);
    QFETCH(QVariant, port);
    QFETCH(bool, socks);
    QFETCH(int, expectedPort);
    const QList<QPair<Setting, QVariant>> values{
        {Setting::UseProxy, use}, {Setting::ProxyAddress, address}, {Setting::ProxyPort, port}};
    for (const auto& value : values) {
        utilities::writeSetting(value.first, value.second);
    }
    ConfigurableProxyFactory factory;
    const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl("http://a/")));
    // A configured proxy has no direct connection after it to fall back on.
    QCOMPARE(proxies.size(), 1);
    QCOMPARE(proxies.first().type(), socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::NoProxy);
    if (socks) {
        QCOMPARE(proxies.first().hostName(), address.toString());
        QCOMPARE(int(proxies.first().port()), expectedPort);
        QVERIFY(proxies.first().user().isEmpty());
    }
    // Installed application-wide, it answers every connection to another host.
    QNetworkProxyFactory::setApplicationProxyFactory(new ConfigurableProxyFactory);
    const QList<QNetworkProxy> applicationWide =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl("https://example.invalid/")));
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    QCOMPARE(applicationWide, proxies);
}

DRAVIK_TEST_MAIN(TestAuthentication)
#include "tst_authentication.moc"
