// The download list's selection actions on a long list, offscreen: each as the window runs it,
// up to the painted frame that shows the new selection.
// 1. "Select Completed" (every third download is finished) after Ctrl+A had selected everything.
// 2. "Invert Selection" of that.
// 3. Find: the text "7", which about a third of the names hold, scattered over the list.
// 4. Ctrl+A, then Ctrl+Down (nothing moves: the last row is selected too).
// Run: scripts/netns-run build/bin/bench_listview_selection [rows, 10000] [runs, 5]
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "benchlist.h"
#include "benchsupport.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Operation
{
    const char* name;
    std::function<void()> prepare;
    // Runs the operation; returns the ms from its start to the painted frame.
    std::function<double()> run;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    const int runs = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(bench::makeList(items));

    QMainWindow window;
    auto* view = new DownloadCollectionTreeView(&window);
    view->setObjectName(QStringLiteral("listUrls"));
    view->setItemDelegate(new DownloadCollectionDelegate(view));
    window.setCentralWidget(view);
    view->setDownloadModel(model);
    window.resize(1000, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    view->setFocus();

    QElapsedTimer clock;
    const auto painted = [&] {
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const auto selectAll = [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); };

    const Operation operations[] = {
        {"select completed", selectAll,
         [&] {
             clock.start();
             // As the window's action does it.
             view->clearSelection();
             view->selectCompletedItems();
             return painted();
         }},
        {"invert selection",
         [&] {
             view->clearSelection();
             view->selectCompletedItems();
         },
         [&] {
             clock.start();
             view->invertSelection();
             return painted();
         }},
        {"find and select", [&] { view->clearSelection(); },
         [&] {
             QTimer::singleShot(0, [&] {
                 auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                 if (!dialog) {
                     std::fprintf(stderr, "no find dialog\n");
                     return;
                 }
                 dialog->setTextValue(QStringLiteral("7"));
                 clock.start();
                 dialog->accept();
             });
             view->showFindDialog();
             return painted();
         }},
        {"Ctrl+A, Ctrl+Down", [&] { view->clearSelection(); },
         [&] {
             clock.start();
             selectAll();
             QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
             return painted();
         }},
    };

    std::printf("items: %d, runs: %d\n", items, runs);
    for (const Operation& operation : operations) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            operation.prepare();
            painted();
            times.push_back(operation.run());
        }
        std::printf("%-20s %10.1f ms  (%d rows selected; goal < 100 ms at 10,000 rows)\n",
                    operation.name, median(times), view->selectionModel()->selectedRows(0).size());
    }
    return 0;
}
