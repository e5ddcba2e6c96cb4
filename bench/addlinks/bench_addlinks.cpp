// The add-links dialog on many pasted links, as the main window opens it: built with the window
// as parent, under the program's style and style sheet, offscreen. For each count, the time from
// the constructor to the first painted frame, the resident memory the dialog took, and the GUI
// thread's longest stall from the opening to half a second after that frame (what the dialog left
// for the event loop included), from a timer on the GUI thread: the window is in this process.
#include "app/dravikstyle.h"
#include "benchsupport.h"
#include "common/utilities/residentmemory.h"
#include "common/utilities/utils.h"
#include "dialogs/addlinks.h"
#include "goal.h"
#include "guistallmeter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

namespace {

// One link in twenty repeats one from further up, so the dialog has duplicates to drop.
QStringList makeLinks(int count)
{
    QStringList links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 20 == 19) {
            links << links.at(i / 2);
        } else if (i % 3 == 0) {
            links << QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 16, QLatin1Char('0'));
        } else {
            links << QStringLiteral("http://www.example%1.com/files/archive-%2.zip")
                         .arg(i % 50)
                         .arg(i);
        }
    }
    return links;
}

double residentMiB()
{
    return double(utilities::residentMemory().total) / 1048576;
}

// One count in this process: the line of the table.
int runOne(int count)
{
    QMainWindow window;
    QFile styleSheet(QStringLiteral(":/style.css"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        const QString sheet = QString::fromUtf8(styleSheet.readAll());
        window.setStyleSheet(sheet);
        qApp->setStyleSheet(sheet);
    }
    window.resize(900, 600);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not exposed\n");
    }

    const QStringList links = makeLinks(count);
    const double before = residentMiB();
    GuiStallMeter stalls;
    stalls.start();
    QElapsedTimer timer;
    timer.start();
    AddLinks dialog(links, &window);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        std::fprintf(stderr, "the dialog was not exposed\n");
    }
    dialog.repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double grown = residentMiB() - before;
    const QDeadlineTimer settled(500);
    while (!settled.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    stalls.stop();
    const double stall = std::max(ms, stalls.record().longestMs());
    const int rows =
        dialog.findChild<QTreeWidget*>(QStringLiteral("listWidget"))->topLevelItemCount();
    const QString line = QString::asprintf("%6d  %6d  %10.1f ms  %7.1f MiB  %10.1f ms", count, rows,
                                           ms, grown, stall);
    if (count == 10000) {
        printWithGoal(line, stall, Goal::atMost(1000, " ms"),
                      QStringLiteral("the frame and the stall"));
    } else {
        std::printf("%s\n", qUtf8Printable(line));
    }
    return 0;
}

} // namespace

// Each count runs in a process of its own, so the memory figures do not share a heap.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    Q_INIT_RESOURCE(dravik);
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
    QApplication::setStyle(new DravikStyle);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--one")) {
        return runOne(arguments.last().toInt());
    }

    QList<int> counts;
    for (const QString& argument : arguments) {
        counts << argument.toInt();
    }
    if (counts.isEmpty()) {
        counts = {3000, 10000, 30000};
    }
    std::printf("links    rows     first frame   memory taken   longest stall\n");
    std::fflush(stdout);
    for (const int count : counts) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--one"), QString::number(count)});
        if (!one.waitForFinished(-1) || one.exitCode() != 0) {
            std::fprintf(stderr, "the run with %d links failed\n", count);
            return 1;
        }
    }
    return 0;
}
