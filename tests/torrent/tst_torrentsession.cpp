// The session as the torrent manager builds it: identity, the manual-port fallback, proxy, rate
// limits and the stored session state.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "support/testmain.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"

#include <QTcpServer>

#include <libtorrent/bdecode.hpp>

namespace {

// Warnings about a listen socket that could not be opened, in arrival order; the port test counts
// them.
QStringList g_warnings;
// The handler that was in place before recordWarnings; every message is passed on to it, so the
// test output stays as usual.
QtMessageHandler g_previous = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only warnings with this text are counted, so other warnings from Qt or the session leave the
    // count alone.
    if (type == QtWarningMsg && text.contains(QLatin1String("failed to open listen socket"))) {
        g_warnings << text;
    }
    g_previous(type, context, text);
}

// Reads the settings back from the session the manager holds; calling instance() here creates the
// manager if none exists.
lt::settings_pack settings()
{
    return TorrentManager::instance()->session().get_settings();
}

} // namespace

class TestTorrentSession : public QObject
{
    Q_OBJECT

private slots:
    void busyManualPortFallsBackToAutomaticOnce();
    void identity();
    void proxySettings();
    void rateLimits();
    void sessionStateIsStoredOnceInTheModel();
};

void TestTorrentSession::busyManualPortFallsBackToAutomaticOnce()
{
    // A socket listening on an OS-chosen port (0) keeps that port busy, so a manual port set to it
    // cannot be opened.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    utilities::writeSetting(utilities::Setting::TorrentsPortIsAuto, false);
    utilities::writeSetting(utilities::Setting::TorrentsPort, busy.serverPort());
    dravik_test::installLoopbackSession();

    // Installed before the first instance() call, so the warning given while the manager builds
    // its session is recorded.
    g_previous = qInstallMessageHandler(recordWarnings);
    TorrentManager* manager = TorrentManager::instance();
    // Exactly one warning: the manual port failed once, and the fallback to automatic ports gave
    // no second one.
    QCOMPARE(g_warnings.size(), 1);
    // The fallback also rewrites the stored setting to automatic.
    QVERIFY(utilities::readSetting(utilities::Setting::TorrentsPortIsAuto).toBool());
    QVERIFY(manager->session().is_listening());
    // The automatic fallback listens within 6881 to 6889, the range passed to listenOnPorts
    // further down.
    QVERIFY(manager->listenPort() >= 6881 && manager->listenPort() <= 6889);
    // The recorded warning must carry text after the fixed prefix; the warning itself is printed
    // if it does not.
    QVERIFY2(g_warnings.first().size() > QByteArray("failed to open listen socket: ").size(),
             qPrintable(g_warnings.first()));

    // Automatic mode that fails: one warning, no second try, the setting stays.
    manager->listenOnPorts(busy.serverPort(), busy.serverPort());
    // A failing range in automatic mode adds one warning, bringing the count to 2.
    QCOMPARE(g_warnings.size(), 2);
    QVERIFY(utilities::readSetting(utilities::Setting::TorrentsPortIsAuto).toBool());
    QVERIFY(!manager->session().is_listening());
    manager->listenOnPorts(6881, 6889);
    // Listening on a free range adds no warning, so the count stays at 2.
    QCOMPARE(g_warnings.size(), 2);
    QVERIFY(manager->session().is_listening());
    // Puts the earlier handler back so later tests do not reach recordWarnings.
    qInstallMessageHandler(g_previous);
}

void TestTorrentSession::identity()
{
    const lt::settings_pack pack = settings();
    QCOMPARE(QString::fromStdString(pack.get_str(lt::settings_pack::peer_fingerprint)),
             QStringLiteral("-KQ%1%2%3%4-")
                 .arg(DRAVIK_VERSION_MAJOR)
                 .arg(DRAVIK_VERSION_MINOR)
                 .arg(DRAVIK_VERSION_PATCH)
                 .arg(DRAVIK_VERSION_TWEAK));
    QCOMPARE(QString::fromStdString(pack.get_str(lt::settings_pack::user_agent)),
             QStringLiteral("Dravik " DRAVIK_VERSION));
    QVERIFY(pack.get_int(lt::settings_pack::alert_queue_size) >= 10000);
    // The test keeps the session on loopback.
    QVERIFY(!pack.get_bool(lt::settings_pack::enable_dht));
    QCOMPARE(QString::fromStdString(pack.get_str(lt::settings_pack::listen_interfaces))
                 .startsWith(QLatin1String("127.0.0.1:")),
             true);
}

void TestTorrentSession::proxySettings()
{
    utilities::writeSetting(utilities::Setting::UseProxy, true);
    utilities::writeSetting(utilities::Setting::ProxyAddress, QStringLiteral("127.0.0.1"));
    // 70000 is beyond the 16-bit port range; the session is expected to hold 70000 - 65536 = 4464.
    utilities::writeSetting(utilities::Setting::ProxyPort, 70000);
    TorrentManager::instance()->onProxySettingsChanged();
    lt::settings_pack pack = settings();
    QCOMPARE(pack.get_int(lt::settings_pack::proxy_type), int(lt::settings_pack::socks5));
    QCOMPARE(pack.get_int(lt::settings_pack::proxy_port), 4464);
    QCOMPARE(QString::fromStdString(pack.get_str(lt::settings_pack::proxy_hostname)),
             QStringLiteral("127.0.0.1"));
    // The proxy must also apply to peer connections.
    QVERIFY(pack.get_bool(lt::settings_pack::proxy_peer_connections));

    utilities::writeSetting(utilities::Setting::UseProxy, false);
    // With UseProxy false, applyProxy must set the proxy type back to none.
    TorrentManager::instance()->applyProxy();
    pack = settings();
    QCOMPARE(pack.get_int(lt::settings_pack::proxy_type), int(lt::settings_pack::none));
}

void TestTorrentSession::rateLimits()
{
    // libtorrent takes rates in bytes per second; 10 KiB and 1000 KiB must read back unchanged.
    TorrentManager::instance()->setUploadRateLimit(10 * 1024);
    TorrentManager::instance()->setDownloadRateLimit(1000 * 1024);
    QCOMPARE(settings().get_int(lt::settings_pack::upload_rate_limit), 10 * 1024);
    QCOMPARE(settings().get_int(lt::settings_pack::download_rate_limit), 1000 * 1024);
    // 0 is the libtorrent value for no limit and must be stored as 0.
    TorrentManager::instance()->setDownloadRateLimit(0);
    QCOMPARE(settings().get_int(lt::settings_pack::download_rate_limit), 0);
}

void TestTorrentSession::sessionStateIsStoredOnceInTheModel()
{
    // A setting the program itself never sets: only the stored state can bring it back.
    const int connections = settings().get_int(lt::settings_pack::connections_limit) + 17;
    lt::settings_pack changed;
    changed.set_int(lt::settings_pack::connections_limit, connections);
    TorrentManager::instance()->session().apply_settings(std::move(changed));
    // Retries until the session reports the raised limit, before the state is saved.
    QTRY_COMPARE(settings().get_int(lt::settings_pack::connections_limit), connections);

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    // Cleared first, so the state read back below can only come from this saveState call.
    model->setTorrentSessionState(QString());
    TorrentManager::instance()->saveState();
    const QString stored = model->torrentSessionState();
    // The model keeps the state as Base64 text of bencoding; it must decode to a dictionary with a
    // settings entry.
    const QByteArray state = QByteArray::fromBase64(stored.toLatin1());
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode({state.constData(), state.size()}, ec);
    QVERIFY(!ec);
    QCOMPARE(node.type(), lt::bdecode_node::dict_t);
    QVERIFY(node.dict_find_dict("settings"));
    // Saving the state leaves the session paused.
    QVERIFY(TorrentManager::instance()->session().is_paused());

    model->setTorrentSessionState(QStringLiteral("x"));
    TorrentManager::instance()->saveState(); // runs once
    // The second saveState does not overwrite the model, so the x set just before stays.
    QCOMPARE(model->torrentSessionState(), QStringLiteral("x"));
    TorrentManager::destroyInstance();
    // After destroyInstance no session exists until instance() is called again.
    QVERIFY(!TorrentManager::isSessionCreated());

    // A state that is not Base64 bencoding is ignored: the next session starts with defaults.
    model->setTorrentSessionState(QStringLiteral("!!not bencoding!!"));
    // instance() builds a fresh session, reading the model's stored state as it does.
    QVERIFY(TorrentManager::instance()->session().is_valid());
    QCOMPARE(settings().get_int(lt::settings_pack::connections_limit),
             lt::default_settings().get_int(lt::settings_pack::connections_limit));
    TorrentManager::destroyInstance();

    // The stored state comes back, under the program's own identity.
    model->setTorrentSessionState(stored);
    QVERIFY(TorrentManager::instance()->session().is_valid());
    // The raised connections limit comes back from the stored state, while the user agent is still
    // the one the program sets.
    QCOMPARE(settings().get_int(lt::settings_pack::connections_limit), connections);
    QCOMPARE(QString::fromStdString(settings().get_str(lt::settings_pack::user_agent)),
             QStringLiteral("Dravik " DRAVIK_VERSION));
    TorrentManager::destroyInstance();
}

DRAVIK_TEST_MAIN(TestTorrentSession)

#include "tst_torrentsession.moc"
