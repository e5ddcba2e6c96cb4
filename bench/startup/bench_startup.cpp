// Start-up with a stored list of 10,000 plain downloads and 1,000 torrents: the real program,
// started offscreen, to the first paint of its download list; against the same list loaded and
// its torrents re-added in this process alone (what any start must do before it can show them).
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "torrent/torrentmanager.h"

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

// The real program to the first paint of its list; the time to its ready line and the first
// paint, from the process start.
bool programStartup(double* painted, double* reAdded)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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
    program.terminate();
    program.waitForFinished(60000);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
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
    for (int run = 0; run < 3; ++run) {
        double paint = 0;
        double readded = 0;
        // Each start ends with a save; every run starts from the same list.
        writeState(stateFile, original);
        if (!programStartup(&paint, &readded)) {
            std::fprintf(stderr, "the program did not paint its window\n");
            return 1;
        }
        painted.push_back(paint);
        ready.push_back(readded);
    }

    // The same list loaded and its torrents re-added here, the session created on the way.
    writeState(stateFile, original);
    TorrentManager::setSessionSettingsOverride(&benchLoopbackSettings);
    QElapsedTimer timer;
    timer.start();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->init();
    const double alone = double(timer.nsecsElapsed()) / 1e6;
    const int rows = model->rowCount();
    const int added = int(TorrentManager::instance()->session().get_torrents().size());
    TorrentManager::destroyInstance();

    const double best = *std::min_element(painted.begin(), painted.end());
    std::printf("list rows: %d, torrents re-added: %d\n", rows, added);
    std::printf("program start to first paint of the list: %8.1f ms (runs: %.1f, %.1f, %.1f)\n",
                best, painted[0], painted[1], painted[2]);
    std::printf("  of which to the end of start-up steps:  %8.1f ms (first run)\n", ready[0]);
    std::printf("list load and torrent re-add alone:       %8.1f ms\n", alone);
    std::printf("ratio (first paint / load and re-add): %.2f\n", best / alone);
    QDir(root).removeRecursively();
    return 0;
}
