// The download list stored while it changes, with the main window in this process, offscreen, and
// a server on another thread that answers every request with 404:
// 1. "add": that many links pasted as one list; the add-links dialog opens and is accepted, the
//    links go into the list and the scheduler starts them, five at a time; each one fails.
// 2. "start all": that many paused downloads of such links in the stored list, then Start All.
// For each, measured from the action until the list has been quiet for three seconds (or the
// time limit), so over every failure that follows the action: the stalls of the GUI thread (the
// shared GuiStallMeter, a GUI-thread timer every 5 ms: the window runs offscreen in this
// process), the number of saves, and how long a change of the list (a row added, moved or
// removed, a status shown) waited for a save to put it on disk. That wait is an upper bound: a
// change counts as stored only by the second save after it (the first may have begun before it),
// or by the last one once the list is quiet. Changes not known stored when the run ends are
// reported by the age of the oldest.
// With DRAVIK_BENCH_STALLS set, every stall over 100 ms is printed with its time.
// Run: scripts/netns-run build/bin/bench_save [links, 30000] [items, 10000] [seconds, 120]
#include "app/mainwindow.h"
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "guistallmeter.h"
#include "torrent/torrentmanager.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Answers every request with "404 Not Found", on its own thread, so the GUI thread pays nothing
// for it.
class MissingFilesServer : public QThread
{
public:
    quint16 port() const { return m_port; }

    void startAndWait()
    {
        start();
        while (m_port == 0) {
            QThread::msleep(1);
        }
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [&server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_port = server.serverPort();
        exec();
    }

private:
    std::atomic<quint16> m_port{0};
};

QStringList missingLinks(quint16 port, int count)
{
    QStringList links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
        links << QStringLiteral("http://127.0.0.1:%1/missing/file-%2.bin").arg(port).arg(i);
    }
    return links;
}

// What the GUI thread and the list did from the start of an action until it was quiet.
class Watch : public QObject
{
public:
    explicit Watch(DownloadCollectionModel* model)
    {
        m_clock.start();
        const auto changed = [this] { noteChange(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::rowsMoved, this, changed);
        connect(model, &QAbstractItemModel::layoutChanged, this, changed);
        connect(model, &QAbstractItemModel::modelReset, this, changed);
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    // Speeds, progress and sizes change all the time and are not what a
                    // restart needs; a status is.
                    if (from.column() <= DownloadCollectionModel::StatusColumn &&
                        to.column() >= DownloadCollectionModel::StatusColumn) {
                        noteChange();
                    }
                });
        connect(model, &DownloadCollectionModel::listStored, this, [this] {
            m_lastStored = m_clock.nsecsElapsed();
            ++m_saves;
            credit(m_waitingSince, m_lastStored);
            m_waitingSince = m_pendingSince;
            m_pendingSince = -1;
        });
    }

    // Runs `action`, then the event loop until the list was quiet for `quietMs` and stored
    // after its last change, or until `limitMs` have passed.
    void measure(const std::function<void()>& action, int quietMs, int limitMs)
    {
        m_start = m_clock.nsecsElapsed();
        m_stalls.start();
        action();
        m_actionMs = ms(m_clock.nsecsElapsed() - m_start);
        while (true) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const qint64 now = m_clock.nsecsElapsed();
            if (ms(now - m_start) > limitMs) {
                m_timedOut = true;
                break;
            }
            if (ms(now - m_lastChange) > quietMs && m_lastStored >= m_lastChange) {
                // Quiet: the last save began after the last change.
                credit(m_waitingSince, m_lastStored);
                credit(m_pendingSince, m_lastStored);
                m_waitingSince = m_pendingSince = -1;
                break;
            }
        }
        m_stalls.stop();
        m_endedAt = m_clock.nsecsElapsed();
    }

    void print(const char* name) const
    {
        std::printf("%-10s action %.1f ms, saves %d%s\n", name, m_actionMs, m_saves,
                    m_timedOut ? " (time limit reached)" : "");
        m_stalls.record().print(QStringLiteral("%1 stalls: ").arg(QLatin1String(name), -10),
                                Goal::below(200, QStringLiteral("ms")));
        QString stored = QStringLiteral("%1 changes stored within %2 ms")
                             .arg(QLatin1String(name), -10)
                             .arg(ms(m_worstDelay), 0, 'f', 1);
        const qint64 oldest = m_waitingSince >= 0 ? m_waitingSince : m_pendingSince;
        double worst = ms(m_worstDelay);
        if (oldest >= 0) {
            stored += QStringLiteral(", not yet known stored at the end: changes of the last "
                                     "%1 ms")
                          .arg(ms(m_endedAt - oldest), 0, 'f', 1);
            worst = std::max(worst, ms(m_endedAt - oldest));
        }
        printWithGoal(stored, worst, Goal::atMost(2000, QStringLiteral("ms")));
    }

private:
    static double ms(qint64 ns) { return double(ns) / 1e6; }

    void noteChange()
    {
        m_lastChange = m_clock.nsecsElapsed();
        if (m_pendingSince < 0) {
            m_pendingSince = m_lastChange;
        }
    }
    // The changes since `since` were on disk at `stored`.
    void credit(qint64 since, qint64 stored)
    {
        if (since >= 0) {
            m_worstDelay = std::max(m_worstDelay, stored - since);
        }
    }

    QElapsedTimer m_clock;
    GuiStallMeter m_stalls;
    qint64 m_start = 0;
    qint64 m_lastChange = 0;
    qint64 m_lastStored = -1;
    qint64 m_pendingSince = -1; // the first change after the last save
    qint64 m_waitingSince = -1; // the first change before the last save, after the one before
    qint64 m_worstDelay = 0;
    qint64 m_endedAt = 0;
    int m_saves = 0;
    double m_actionMs = 0;
    bool m_timedOut = false;
};

// Accepts the add-links dialog once it is shown.
void acceptLinksDialogWhenShown()
{
    QTimer::singleShot(1, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            acceptLinksDialogWhenShown();
            return;
        }
        dialog->accept();
    });
}

void storeList(const QStringList& links, int status)
{
    StoredModelState holder;
    auto* root = new TreeItem();
    for (const QString& link : links) {
        auto* item = new TreeItem(link, root);
        item->setDownloadType(DownloadType::RemoteUrl);
        item->setStoredStatus(status);
        root->appendChild(item);
    }
    holder.setRootItem(root);
    ModelStateFile::save(&holder, utilities::dataDirectory() + ModelStateFile::fileName());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const int links = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 30000;
    const int items = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    const int limitMs = (argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 120) * 1000;
    const int quietMs = 3000;

    TorrentManager::setSessionSettingsOverride(&benchLoopbackSettings);
    const QString downloads = home.path() + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    utilities::writeSetting(utilities::Setting::VideoFolder, downloads);
    MissingFilesServer server;
    server.startAndWait();

    // The stored list of the second case is what the model reads when it is built.
    const QStringList paused = missingLinks(server.port(), items);
    storeList(paused, ItemDC::ePAUSED);
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    std::printf("links: %d, stored paused downloads: %d, time limit %d s\n", links,
                model->rowCount(), limitMs / 1000);

    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QTest::qWait(500); // shown, painted, and the start-up's own work done

    if (items > 0) {
        Watch watch(model);
        auto* startAll = window.findChild<QAction*>(QStringLiteral("actionStartAllDownloads"));
        watch.measure([&] { startAll->trigger(); }, quietMs, limitMs);
        watch.print("start all");
        // The second case starts from an empty list.
        window.findChild<QAction*>(QStringLiteral("actionPauseAllDownloads"))->trigger();
        model->setRootItem(new TreeItem());
        QTest::qWait(quietMs);
    }

    if (links > 0) {
        Watch watch(model);
        const QStringList pasted =
            missingLinks(server.port(), links).replaceInStrings("/missing/", "/absent/");
        watch.measure(
            [&] {
                acceptLinksDialogWhenShown();
                window.openTorrent(pasted);
            },
            quietMs, limitMs);
        watch.print("add");
    }

    // No background save may outlive main: one still running while the process exits can hang it
    // (seen: a deadlock in the type registry of Qt at exit). The program's exit does the same.
    model->saveToFile();
    server.quit();
    server.wait();
    return 0;
}
