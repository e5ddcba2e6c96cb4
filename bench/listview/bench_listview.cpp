// The download list view with 10,000 items (70 % plain, 30 % torrents), offscreen.
// 1. The first painted frame after the model is set, against the model's own load of the list.
// 2. The GUI thread's CPU while 1,000 rows change status, progress and speed once a second, with
//    the view shown and with no view at all.
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "benchlist.h"
#include "benchsupport.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kItems = 10000;
constexpr int kChangingRows = 1000;
constexpr int kRuns = 5;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void loadList(DownloadCollectionModel* model, const QString& path)
{
    ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
    model->setRootItem(loaded.root.release());
}

struct Window
{
    QMainWindow window;
    DownloadCollectionTreeView* view;

    Window()
    {
        view = new DownloadCollectionTreeView(&window);
        view->setObjectName(QStringLiteral("listUrls"));
        // As the main window sets it up: the progress column is a painted bar.
        view->setItemDelegate(new DownloadCollectionDelegate(view));
        window.setCentralWidget(view);
        window.resize(1000, 700);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::fprintf(stderr, "the window was not exposed\n");
        }
    }
};

// Every second, for `seconds`, 1,000 rows spread over the list (the visible top included) get a
// new status, progress and speed, as the engines report them; returns the GUI thread's CPU in ms
// per second of the run.
double runUpdates(DownloadCollectionModel* model, int seconds)
{
    auto* root = static_cast<TreeItem*>(model->rootItem());
    std::vector<int> ids;
    for (int row = 0; row < kItems; row += kItems / kChangingRows) {
        TreeItem* item = root->child(row);
        item->setStatus(ItemDC::eDOWNLOADING);
        ids.push_back(item->id());
    }
    int tick = 0;
    QTimer timer;
    timer.setInterval(1000);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++tick;
        for (const int id : ids) {
            ItemDC change;
            change.setId(id);
            change.setStatus(tick % 2 ? ItemDC::eSTALLED : ItemDC::eDOWNLOADING);
            model->on_statusChange(change);
            change.setSizeCurrDownl(qint64(tick) * 65536 + id);
            model->on_sizeCurrDownlChange(change);
            change.setDownloadSpeed(float(100 + tick % 50));
            change.setUploadSpeed(float(tick % 7));
            model->on_speedChange(change);
        }
        if (tick == seconds) {
            loop.quit();
        }
    });
    const double start = threadCpuMs();
    timer.start();
    loop.exec();
    return (threadCpuMs() - start) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const int seconds = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 30;

    const QString path = utilities::dataDirectory() + QStringLiteral("bench-list.xml");
    {
        StoredModelState holder;
        holder.setRootItem(bench::makeList(kItems));
        ModelStateFile::save(&holder, path);
    }
    DownloadCollectionModel* model = DownloadCollectionModel::instance();

    std::vector<double> loads;
    std::vector<double> frames;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        loadList(model, path);
        loads.push_back(double(timer.nsecsElapsed()) / 1e6);

        Window shown;
        timer.restart();
        shown.view->setDownloadModel(model);
        shown.view->viewport()->repaint();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double load = median(loads);
    const double frame = median(frames);
    std::printf("items: %d (%d %% torrents)\n", model->rowCount(), 30);
    std::printf("model load (read, build, set):        %8.1f ms\n", load);
    std::printf("first painted frame after the model:  %8.1f ms  (%.2fx the load; goal <= 2x)\n",
                frame, frame / load);

    loadList(model, path);
    const double modelOnly = runUpdates(model, seconds);
    loadList(model, path);
    double withView = 0;
    {
        Window shown;
        shown.view->setDownloadModel(model);
        withView = runUpdates(model, seconds);
    }
    std::printf("%d rows changing every second, %d s:\n", kChangingRows, seconds);
    std::printf("  GUI thread, model alone:            %8.1f ms/s  (%.1f %% of a core)\n",
                modelOnly, modelOnly / 10.0);
    std::printf(
        "  GUI thread, model and view:         %8.1f ms/s  (%.1f %% of a core; goal < 25 %%)\n",
        withView, withView / 10.0);
    std::printf(
        "  the view's share:                   %8.1f ms/s  (%.2fx the model's; goal <= 1x)\n",
        withView - modelOnly, (withView - modelOnly) / modelOnly);
    return 0;
}
