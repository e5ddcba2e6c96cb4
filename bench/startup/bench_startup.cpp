// Start-up with a stored list of 10,000 plain downloads and 1,000 torrents: the real program,
// started on a virtual desktop of the benchmark's own (Xvfb, openbox), to the first paint of its
// download list; against the same list loaded and its torrents re-added alone, in a process of
// the benchmark's own (what any start must do before it can show them). The two take turns, and
// each figure is the median of its runs. Then the window's stalls over the seconds after that
// first paint, while the program settles: _NET_WM_PING on the real window, answered by its GUI
// thread.
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "torrent/torrentmanager.h"
#include "virtualdesktop.h"
#include "windowpinger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

TreeItem* storedPlainDownload(TreeItem* list, const QString& content, int i)
{
    auto* item = new TreeItem(QStringLiteral("http://127.0.0.1:9/files/%1.iso").arg(i), list);
    item->setDownloadType(DownloadType::RemoteUrl);
    item->setSource(QStringLiteral("127.0.0.1"));
    item->setDownloadedFileName(content + QStringLiteral("/%1.iso").arg(i));
    item->setSize(1 << 20);
    item->setStoredStatus(ItemDC::eFINISHED);
    return item;
}

void writeState(const QString& path, const QByteArray& content)
{
    QFile::remove(path);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

constexpr int kSettleMs = 10000;

// The real program to the first paint of its list; the time to its ready line and the first
// paint, from the process start; then its window's stalls over the next seconds.
bool programStartup(double* painted, double* reAdded, StallRecord* stalls)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVIK_LOOPBACK_SESSION"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/dravik"),
                  QStringList());
    QByteArray output;
    *reAdded = -1;
    while (!output.contains("MainWindow: first paint")) {
        if (!program.waitForReadyRead(60000)) {
            std::fprintf(stderr, "%s\n", output.right(2000).constData());
            program.kill();
            program.waitForFinished();
            return false;
        }
        output += program.readAllStandardError();
        if (*reAdded < 0 && output.contains("MainWindow::startUp")) {
            *reAdded = double(timer.nsecsElapsed()) / 1e6;
        }
    }
    *painted = double(timer.nsecsElapsed()) / 1e6;
    WindowPinger pinger;
    const bool found = pinger.findWindow(program.processId(), 10000);
    if (found) {
        pinger.start();
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < kSettleMs && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            program.readAllStandardError();
        }
        *stalls = pinger.stop();
    }
    program.terminate();
    program.waitForFinished(60000);
    if (!found) {
        std::fprintf(stderr, "the program's window was not found\n");
    }
    return found;
}

// The stored list loaded and its torrents re-added, the session created on the way, in this
// process: "alone MS ROWS TORRENTS" on standard output.
int loadAlone()
{
    TorrentManager::setSessionSettingsOverride(&benchLoopbackSettings);
    QElapsedTimer timer;
    timer.start();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("alone %.1f %d %d\n", ms, model->rowCount(),
                int(TorrentManager::instance()->session().get_torrents().size()));
    std::fflush(stdout);
    TorrentManager::destroyInstance();
    return 0;
}

// loadAlone() in a child process on the private folders of this one.
bool runAlone(double* ms, int* rows, int* torrents)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--alone")});
    if (!child.waitForFinished(300000) || child.exitCode() != 0) {
        return false;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4 || fields[0] != "alone") {
        return false;
    }
    *ms = fields[1].toDouble();
    *rows = fields[2].toInt();
    *torrents = fields[3].toInt();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && QByteArray(argv[1]) == "--alone") {
        utilities::setupApplicationInfo();
        QApplication app(argc, argv);
        showMessagesButDebug();
        return loadAlone();
    }
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    VirtualDesktop desktop;
    if (!desktop.start()) {
        return 1;
    }
    const int items = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int torrents = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    const QString content = root + "/content";
    QDir().mkpath(content);
    utilities::writeSetting(utilities::Setting::VideoFolder, content);
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);

    std::printf("making %d plain downloads and %d torrents...\n", items, torrents);
    std::fflush(stdout);
    auto* list = new TreeItem();
    for (int i = 0; i < items + torrents; ++i) {
        // The torrents spread through the list.
        const bool torrent = torrents > 0 && i % ((items + torrents) / torrents) == 0;
        list->appendChild(torrent ? storeSmallTorrent(list, content, i).item
                                  : storedPlainDownload(list, content, i));
    }
    const QString stateFile = utilities::dataDirectory() + ModelStateFile::fileName();
    {
        StoredModelState state;
        state.setRootItem(list);
        ModelStateFile::save(&state, stateFile);
    }
    QFile keep(stateFile);
    keep.open(QIODevice::ReadOnly);
    const QByteArray original = keep.readAll();
    keep.close();

    std::vector<double> painted;
    std::vector<double> ready;
    std::vector<double> alone;
    std::vector<double> longestStalls;
    StallRecord worst;
    int rows = 0;
    int added = 0;
    for (int run = 0; run < 3; ++run) {
        double paint = 0;
        double readded = 0;
        StallRecord stalls;
        // Each start ends with a save; every run starts from the same list.
        writeState(stateFile, original);
        if (!programStartup(&paint, &readded, &stalls)) {
            std::fprintf(stderr, "the program did not paint its window\n");
            return 1;
        }
        painted.push_back(paint);
        ready.push_back(readded);
        longestStalls.push_back(stalls.longestMs());
        if (stalls.longestMs() >= worst.longestMs()) {
            worst = stalls;
        }
        writeState(stateFile, original);
        double ms = 0;
        if (!runAlone(&ms, &rows, &added)) {
            std::fprintf(stderr, "the list load alone failed\n");
            return 1;
        }
        alone.push_back(ms);
    }

    const double start = median(painted);
    const double load = median(alone);
    std::printf("list rows: %d, torrents re-added: %d; medians of 3 runs each, in turns\n", rows,
                added);
    std::printf("program start to first paint of the list: %8.1f ms (runs: %.1f, %.1f, %.1f)\n",
                start, painted[0], painted[1], painted[2]);
    std::printf("  of which to the end of start-up steps:  %8.1f ms\n", median(ready));
    std::printf("list load and torrent re-add alone:       %8.1f ms (runs: %.1f, %.1f, %.1f)\n",
                load, alone[0], alone[1], alone[2]);
    printWithGoal(QString::asprintf("ratio (first paint / load and re-add): %.2f", start / load),
                  start / load, Goal::atMost(1.5, "x"));
    printWithGoal(QString::asprintf("window's longest stall in the %d s after the first paint: "
                                    "%.1f ms",
                                    kSettleMs / 1000, median(longestStalls)),
                  median(longestStalls), Goal::below(200, " ms"),
                  QStringLiteral("median of 3 starts; %1").arg(worst.meter()));
    worst.print(QStringLiteral("  the start with the longest: "), Goal::below(200, " ms"));
    QDir(root).removeRecursively();
    return 0;
}
