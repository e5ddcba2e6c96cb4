#include "app/startup.h"

#include "app/application.h"
#include "app/dravikstyle.h"
#include "app/firewallcheck.h"
#include "common/platform/terminationsignals.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "dialogs/addtorrentform.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"

#include <QDebug>
#include <QFile>
#include <QMainWindow>
#include <QNetworkProxyFactory>

namespace {

const char kApplicationId[] = "Dravik";

// The style sheet of the whole application; a bundle without it leaves Qt's default look.
void applyStyleSheet(QApplication& app)
{
    QFile styleSheet(QStringLiteral(":/style.css"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    }
}

} // namespace

int dravikMain(int argc, char* argv[])
{
    Q_INIT_RESOURCE(dravik);
    utilities::setupApplicationInfo();
    QNetworkProxyFactory::setApplicationProxyFactory(new ConfigurableProxyFactory);

    Application app(QLatin1String(kApplicationId), argc, argv);
    if (app.isClient()) {
        if (!app.specialCmdLineHandled()) {
            app.forwardArgumentsToRunningInstance();
        }
        qDebug() << "Another application is running; exiting ...";
        return 0;
    }

    qDebug().noquote() << "Starting Dravik BitTorrent Client version 0.1.1.5 built " __DATE__
                          " " __TIME__;
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new DravikStyle);
    app.installTranslation(utilities::readSetting(utilities::Setting::Language).toString());

    // Every torrent the user adds from now on is asked about (stored ones are not).
    AddTorrentForm::installAsAddTorrentDialog();

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();

    // Until the main window owns it: on this stack, like the window will be, so its tasks go
    // after the event loop and before the application object.
    DownloadManager downloadManager;

    applyStyleSheet(app);
    downloadManager.startLoad();

    // BitTorrent needs incoming connections: offer the firewall entry at every start.
    askFirewallPermission(utilities::findMainWindow());

    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::terminationRequested, &app,
                     [] { QCoreApplication::exit(0); });

    // A quit (SIGTERM included) loses nothing.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &downloadManager,
                     &DownloadManager::prepareToExit);

    const int result = QApplication::exec();
    qDebug() << "End Dravik";
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    return result;
}
