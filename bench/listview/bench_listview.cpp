// The download list view with 10,000 items (70 % plain, 30 % torrents), offscreen.
// 1. The first painted frame after the model is set, against the model's own load of the list.
// 2. The GUI thread's CPU while 1,000 rows change status, progress and speed once a second, with
//    the view shown (after its first frame) and with no view at all, in turns; then, in a run of
//    their own with the view, the GUI thread's stalls from a timer on the GUI thread (the window
//    is in this process, offscreen).
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "benchlist.h"
#include "benchsupport.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "guistallmeter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kItems = 10000;
constexpr int kChangingRows = 1000;
constexpr int kRuns = 5;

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

    // The list shown and painted, so that what follows is measured without its first frames:
    // the scroll bars come with the first layout and make the list paint itself once more.
    void showFirstFrame(DownloadCollectionModel* model)
    {
        view->setDownloadModel(model);
        view->viewport()->repaint();
        const QDeadlineTimer settled(300);
        while (!settled.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
};

// Every second, for `seconds`, 1,000 rows spread over the list (the visible top included) get a
// new status, progress and speed, as the engines report them; returns the GUI thread's CPU in ms
// per second of the run, and its stalls in `stalls` when given.
double runUpdates(DownloadCollectionModel* model, int seconds, GuiStallMeter* stalls = nullptr)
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
    if (stalls) {
        stalls->start();
    }
    timer.start();
    loop.exec();
    if (stalls) {
        stalls->stop();
    }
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
    printWithGoal(QString::asprintf("first painted frame after the model:  %8.1f ms", frame),
                  frame / load, Goal::atMost(2, "x"),
                  QString::asprintf("%.2fx the load", frame / load));

    // The runs with and without the view take turns of a few seconds, so that a change in the
    // machine's load meets both alike; each figure is the median of its turns, the view's share
    // the median of the turns' shares.
    const int turns = std::max(1, seconds / 5);
    const int turnSeconds = std::max(2, seconds / turns);
    loadList(model, path);
    std::vector<double> alone;
    std::vector<double> shown;
    std::vector<double> shares;
    for (int turn = 0; turn < turns; ++turn) {
        alone.push_back(runUpdates(model, turnSeconds));
        Window window;
        window.showFirstFrame(model);
        shown.push_back(runUpdates(model, turnSeconds));
        shares.push_back((shown.back() - alone.back()) / alone.back());
    }
    const double modelOnly = median(alone);
    const double withView = median(shown);
    const double share = median(shares);
    // The stalls in a run of their own: the meter's ticks cost the GUI thread more than the
    // updates do.
    GuiStallMeter stalls;
    loadList(model, path);
    {
        Window shown;
        shown.showFirstFrame(model);
        runUpdates(model, seconds, &stalls);
    }
    std::printf("%d rows changing every second, %d turns of %d s each:\n", kChangingRows, turns,
                turnSeconds);
    std::printf("  GUI thread, model alone:            %8.1f ms/s  (%.1f %% of a core)\n",
                modelOnly, modelOnly / 10.0);
    printWithGoal(QString::asprintf("  GUI thread, model and view:         %8.1f ms/s", withView),
                  withView / 10.0, Goal::below(25, " %"),
                  QString::asprintf("%.1f %% of a core", withView / 10.0));
    printWithGoal(
        QString::asprintf("  the view's share:                   %8.1f ms/s", share * modelOnly),
        share, Goal::atMost(1, "x"), QString::asprintf("%.2fx the model's", share));
    stalls.record().print(QStringLiteral("  GUI stalls, model and view:         "),
                          Goal::below(200, " ms"));
    return 0;
}
