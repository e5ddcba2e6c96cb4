#include "app/startup.h"

#include "app/application.h"
#include "app/dravikstyle.h"
#include "app/firewallcheck.h"
#include "app/mainwindow.h"
#include "common/platform/terminationsignals.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "dialogs/addtorrentform.h"
#include "downloads/downloadcollectionmodel.h"
#include "torrent/torrentmanager.h"

#include <QDebug>
#include <QFile>
#include <QNetworkProxyFactory>

#include <libtorrent/settings_pack.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char kApplicationId[] = "Dravik";
const int kRefusedToStart = 1;
const int kHandOverFailed = 2;
const int kLinksNotStored = 3;
const int kLinksAwaitUser = 4;

// For tests of the whole program only: its torrent session stays on 127.0.0.1, without DHT,
// local peer discovery or port mapping.
const char kLoopbackSessionVariable[] = "DRAVIK_LOOPBACK_SESSION";

void loopbackOnlySession(lt::settings_pack& pack)
{
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
}

// The style sheet of the window and of the application; a bundle without it leaves Qt's look.
void applyStyleSheet(QApplication& app, MainWindow& window)
{
    QFile styleSheet(QStringLiteral(":/style.css"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        const QString sheet = QString::fromUtf8(styleSheet.readAll());
        window.setStyleSheet(sheet);
        app.setStyleSheet(sheet);
    }
}

} // namespace

int dravikMain(int argc, char* argv[])
{
#ifdef __GLIBC__
    // A plain download's chunks are allocated on Qt's HTTP thread and freed on the GUI thread.
    // The C library's adaptive thresholds would map such chunks afresh or give the top of the heap
    // back between them, so that each one faults its pages in again (the more, the busier the
    // machine); fixed thresholds keep them in the heap.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
    Q_INIT_RESOURCE(dravik);
    utilities::setupApplicationInfo();
    QNetworkProxyFactory::setApplicationProxyFactory(new ConfigurableProxyFactory);

    Application app(QLatin1String(kApplicationId), argc, argv);
    if (app.isClient()) {
        using Outcome = platform::SingleInstancePeer::HandOverResult::Outcome;
        const Outcome outcome = app.specialCmdLineHandled()
                                    ? Outcome::Stored
                                    : app.forwardArgumentsToRunningInstance().outcome;
        if (outcome != Outcome::NotTaken && outcome != Outcome::Oversized) {
            qDebug() << "Another application is running; exiting ...";
            switch (outcome) {
            case Outcome::Stored:
                return 0;
            case Outcome::AwaitingUser:
                return kLinksAwaitUser;
            default:
                return kLinksNotStored;
            }
        }
        // Not taken: a later start must say so, unless the instance quit meanwhile and this
        // start runs in its place with its own arguments.
        if (!app.isPrimary()) {
            return kHandOverFailed;
        }
    }
    if (!app.isPrimary()) {
        app.reportRefusedFolder();
        return kRefusedToStart;
    }

    // Taken from here on; a signal that comes before the window exists is handled once the
    // event loop runs.
    platform::TerminationSignals terminationSignals;
    qDebug().noquote() << "Starting Dravik BitTorrent Client version " DRAVIK_VERSION
                          " built " __DATE__ " " __TIME__;
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new DravikStyle);
    app.installTranslation(utilities::readSetting(utilities::Setting::Language).toString());

    if (qEnvironmentVariableIsSet(kLoopbackSessionVariable)) {
        TorrentManager::setSessionSettingsOverride(&loopbackOnlySession);
    }
    // Every torrent the user adds from now on is asked about (stored ones are not), the
    // firewall entry first.
    AddTorrentForm::installAsAddTorrentDialog();
    TorrentManager::setBeforeUserAdd([] { askFirewallPermission(utilities::findMainWindow()); });

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();

    MainWindow window;
    // A desktop session ends the program with SIGTERM: it quits as Exit does, without asking,
    // also while a start-up dialog is open.
    QObject::connect(&terminationSignals, &platform::TerminationSignals::terminationRequested,
                     &window, &MainWindow::quitApplication);
    applyStyleSheet(app, window);
    openLinksFromArguments(&window);
    window.startUp();
    app.setActivationWindow(&window);

    const int result = QApplication::exec();
    qDebug() << "End Dravik";
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    return result;
}
