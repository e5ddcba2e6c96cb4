// The download list's selection actions on a long list, offscreen: each as the window runs it,
// up to the painted frame that shows the new selection.
// 1. "Select Completed" (every third download is finished) after Ctrl+A had selected everything.
// 2. "Invert Selection" of that.
// 3. Find: the text "7", which about a third of the names hold, scattered over the list.
// 4. Ctrl+A, then Ctrl+Down (nothing moves: the last row is selected too).
// Then on a list where every second download is finished, with "Select Completed" made first (a
// selection of every other row):
// 5. Ctrl+Down; 6. Ctrl+Down once more; 7. Ctrl+Up;
// 8. the context menu's "Low Priority";
// 9. Delete (no question: finished downloads only).
// For each, the time to the painted frame (and the GUI thread's CPU time for it, which a busy
// machine changes far less) and the GUI thread's longest stall over the operation
// and the 300 ms after it (what it left for the event loop included), from a timer on the GUI
// thread: the window is in this process, offscreen.
// Run: scripts/netns-run build/bin/bench_listview_selection [rows, 10000] [runs, 5]
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "benchlist.h"
#include "benchsupport.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "guistallmeter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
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

const int kGoalRows = 10000;

// makeList() with every second download finished: "Select Completed" picks every other row.
TreeItem* spreadList(int items)
{
    TreeItem* root = bench::makeList(items);
    for (int i = 0; i < root->childCount(); ++i) {
        root->child(i)->setStoredStatus(i % 2 == 0 ? ItemDC::eFINISHED : ItemDC::ePAUSED);
    }
    return root;
}

// Runs the entry of the list's context menu with this text once the menu is open.
void chooseFromContextMenu(const QString& text)
{
    QTimer::singleShot(0, [text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            chooseFromContextMenu(text);
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                menu->close();
                action->trigger();
                return;
            }
        }
        std::fprintf(stderr, "no \"%s\" in the menu\n", qPrintable(text));
        menu->close();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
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
    const auto spreadSelection = [&] {
        model->setRootItem(spreadList(items));
        view->clearSelection();
        // The menu is for the current row.
        view->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
        view->selectCompletedItems();
    };
    const auto timedKey = [&](Qt::Key key) {
        clock.start();
        QTest::keyClick(view, key, Qt::ControlModifier);
        return painted();
    };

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
        {"Ctrl+Down", spreadSelection, [&] { return timedKey(Qt::Key_Down); }},
        {"Ctrl+Down again",
         [&] {
             spreadSelection();
             QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
         },
         [&] { return timedKey(Qt::Key_Down); }},
        {"Ctrl+Up", spreadSelection, [&] { return timedKey(Qt::Key_Up); }},
        {"Low Priority (menu)", spreadSelection,
         [&] {
             clock.start();
             chooseFromContextMenu(QStringLiteral("Low Priority"));
             emit view->customContextMenuRequested(QPoint());
             return painted();
         }},
        {"Delete", spreadSelection,
         [&] {
             clock.start();
             QTest::keyClick(view, Qt::Key_Delete);
             return painted();
         }},
    };

    std::printf("items: %d, runs: %d; each the median of the runs%s\n", items, runs,
                items == kGoalRows ? "" : " (the goal is for 10000 rows, not this run's count)");
    GuiStallMeter stalls;
    for (const Operation& operation : operations) {
        std::vector<double> times;
        std::vector<double> cpu;
        std::vector<double> longest;
        for (int run = 0; run < runs; ++run) {
            operation.prepare();
            painted();
            stalls.start();
            const double cpuStart = threadCpuMs();
            times.push_back(operation.run());
            cpu.push_back(threadCpuMs() - cpuStart);
            const QDeadlineTimer settled(300);
            while (!settled.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            stalls.stop();
            longest.push_back(stalls.record().longestMs());
        }
        const double frame = median(times);
        const double stall = median(longest);
        const QString line =
            QString::asprintf("%-20s %8.1f ms to the frame (%6.1f ms CPU), longest stall %8.1f ms",
                              operation.name, frame, median(cpu), stall);
        const QString note =
            QString::asprintf("%d rows selected, %d in the list",
                              view->selectionModel()->selectedRows(0).size(), model->rowCount());
        if (items == kGoalRows) {
            printWithGoal(line, std::max(frame, stall), Goal::below(100, " ms"), note);
        } else {
            std::printf("%s  (%s)\n", qUtf8Printable(line), qUtf8Printable(note));
        }
    }
    return 0;
}
