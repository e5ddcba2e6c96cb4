// Figures for the download list of 10,000 items. Each is the median of several runs; the passes
// compared with bare XML passes are timed in turns, in CPU time of the main thread that runs
// them. A background save as the window meets it: the GUI thread's longest stall from the save's
// request to the signal that the list is stored, from a timer on the GUI thread (offscreen, no
// window is needed for it).
#include "benchsupport.h"
#include "common/utilities/customutf8codec.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/modelserializer.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "guistallmeter.h"
#include "torrent/torrentslistener.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Each figure below is for a list of this many rows, and the last update test aims at the row with
// the highest index.
constexpr int kItems = 10000;
// Every timed figure is the median of this many runs.
constexpr int kRuns = 9;
// The number of size updates the sender thread emits in each of its runs.
constexpr int kUpdates = 100000;

// Builds a fresh root with kItems children, which the caller owns. i % 10 >= 7 makes rows 7, 8 and
// 9 of every ten into torrents, so 30 % of them: row 7 is a magnet link with its index padded to
// 40 hex digits, and row 8 is one more. The other rows are http links spread over 50 host names.
TreeItem* makeList()
{
    auto* root = new TreeItem();
    for (int i = 0; i < kItems; ++i) {
        const bool torrent = i % 10 >= 7;
        auto* item = new TreeItem(
            torrent ? QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 16, QLatin1Char('0'))
                    : QStringLiteral("http://www.example%1.com/files/archive-%2.zip")
                          .arg(i % 50)
                          .arg(i),
            root);
        item->setDownloadType(torrent ? DownloadType::TorrentFile : DownloadType::RemoteUrl);
        item->setDownloadedFileName(QStringLiteral("/home/user/Downloads/file-%1").arg(i));
        if (torrent) {
            QStringList priorities;
            // Each torrent carries 20 file priorities cycling through 0..7, so the saved document
            // holds a long attribute for each torrent.
            for (int f = 0; f < 20; ++f) {
                priorities << QString::number(f % 8);
            }
            item->setTorrentFilesPriorities(std::move(priorities));
            item->setHash(QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
        }
        // Sizes grow with the index, so row 3 is 3 MiB and row 9999 is just under 10 GiB. qint64
        // keeps the product from overflowing an int.
        item->setSize(qint64(i) * 1048576);
        root->appendChild(item);
    }
    return root;
}

// Wall-clock time, unlike the CPU medians below: runs `run` kRuns times and returns the median in
// ms (nsecsElapsed / 1e6).
double timeMs(const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// The same document's elements and attributes, copied once, written with no meta-object work.
struct Element
{
    QString name;
    QXmlStreamAttributes attributes;
    // The number of elements open above this one when it starts, so the document's root element
    // has 0.
    int depth;
};

// Keeps only the start elements, with their attributes and depth. End elements just lower the
// depth, and text and other tokens are dropped. For <a><b/><c/></a> the result is a@0, b@1, c@1.
std::vector<Element> elementsOf(const QByteArray& document)
{
    std::vector<Element> result;
    QXmlStreamReader reader(document);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            result.push_back({reader.name().toString(), reader.attributes(), depth++});
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return result;
}

// Rebuilds the nesting from the depths alone. Before each element it closes open ones until the
// open count equals that element's depth. Tracing a@0, b@1, c@1: a opens (1), b opens (2), then c
// closes b (back to 1) and opens. writeEndDocument closes what is still open.
void bareWrite(const std::vector<Element>& elements, QIODevice* device)
{
    QXmlStreamWriter writer(device);
    // The same codec and auto-formatting as the model's own serialization pass, so both writers
    // produce output of the same shape and the ratio compares like with like.
    writer.setCodec(utilities::CustomUtf8Codec::instance());
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    int depth = 0;
    for (const Element& element : elements) {
        while (depth > element.depth) {
            writer.writeEndElement();
            --depth;
        }
        writer.writeStartElement(element.name);
        writer.writeAttributes(element.attributes);
        ++depth;
    }
    writer.writeEndDocument();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateFolders(home.path());
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();

    // The list is written under the model's state file name in the data directory before the model
    // instance is fetched. The count printed below is the model's own rowCount, which shows what
    // it holds.
    const QString path = utilities::dataDirectory() + ModelStateFile::fileName();
    {
        StoredModelState holder;
        holder.setRootItem(makeList());
        ModelStateFile::save(&holder, path);
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray document = file.readAll();
    file.close();
    // The elements are collected once, outside any timing, so the bare write pass measures writing
    // only.
    const std::vector<Element> elements = elementsOf(document);

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    std::printf("items: %d, document: %.1f MiB\n", model->rowCount(),
                double(document.size()) / 1048576.0);

    // What a background save costs the GUI thread: the copy of the list it writes.
    const auto* list = static_cast<const TreeItem*>(model->rootItem());
    // The results come back in the order of the passes and are read by index below, so a pass
    // added or moved must keep ms[0..4] in step.
    const std::vector<double> ms = interleavedCpuMedians(
        {{[&] { ModelStateFile::load(path); }},
         {[&] {
             // Only tokenizes the bytes and builds nothing: the floor that the load is compared
             // against.
             QXmlStreamReader reader(document);
             while (!reader.atEnd()) {
                 reader.readNext();
             }
         }},
         {[&] {
             QBuffer buffer;
             buffer.open(QIODevice::WriteOnly);
             QXmlStreamWriter writer(&buffer);
             writer.setCodec(utilities::CustomUtf8Codec::instance());
             writer.setAutoFormatting(true);
             writer.writeStartDocument();
             // Serializes the live model into a memory buffer, with no file and no fsync, which
             // sets it apart from saveToFile below.
             utilities::serializeModel(&writer, model, QStringLiteral("model"));
             writer.writeEndDocument();
         }},
         {[&] {
             QBuffer buffer;
             buffer.open(QIODevice::WriteOnly);
             bareWrite(elements, &buffer);
         }},
         {[&] { list->copyTree(); }}},
        kRuns);
    const double load = ms[0];
    const double bareRead = ms[1];
    const double saveNoSync = ms[2];
    const double bareWriteMs = ms[3];
    const double copy = ms[4];
    // The disk's part is no CPU time: the wall time.
    const double save = timeMs([&] { model->saveToFile(); });

    GuiStallMeter stalls;
    std::vector<double> saveStalls;
    for (int run = 0; run < kRuns; ++run) {
        // The event loop is the connection's receiver, so each run's connection goes away with it
        // at the end of the iteration and does not pile up across runs.
        QEventLoop stored;
        QObject::connect(model, &DownloadCollectionModel::listStored, &stored, &QEventLoop::quit);
        // A fallback quit, so a save that never signals listStored ends the run after 30 s instead
        // of hanging it. That run's stall is still recorded.
        QTimer::singleShot(30000, &stored, &QEventLoop::quit);
        stalls.start();
        model->saveToFileQueued();
        stored.exec();
        stalls.stop();
        saveStalls.push_back(stalls.record().longestMs());
    }

    // The list's own goal, as the format's benchmark (bench/xml) has it.
    const Goal withinThree = Goal::atMost(3, "x");
    // The goal is load / bareRead at most 3. For example, 60 ms against 25 ms gives 2.40.
    printWithGoal(
        QString::asprintf("load (read, parse, build the tree):    %8.1f ms  bare read %6.1f ms  "
                          "ratio %.2f",
                          load, bareRead, load / bareRead),
        load / bareRead, withinThree, QStringLiteral("CPU"));
    printWithGoal(
        QString::asprintf("save to memory (serialize):             %8.1f ms  bare write %5.1f ms  "
                          "ratio %.2f",
                          saveNoSync, bareWriteMs, saveNoSync / bareWriteMs),
        saveNoSync / bareWriteMs, withinThree, QStringLiteral("CPU"));
    std::printf("save to disk (backup, write, fsync):    %8.1f ms  (wall, as at exit)\n", save);
    std::printf("copy of the list for a background save: %8.1f ms  (CPU, on the GUI thread)\n",
                copy);
    printWithGoal(
        QString::asprintf("background save, longest GUI stall:     %8.1f ms", median(saveStalls)),
        median(saveStalls), Goal::below(200, " ms"),
        QStringLiteral("median of %1 saves; %2").arg(kRuns).arg(stalls.record().meter()));

    // One torrent's update travelling as the listener sends it: emitted on another thread,
    // queued to the GUI thread, looked up by id and applied.
    TorrentsListener* listener = TorrentsListener::instance();
    auto* last = static_cast<TreeItem*>(model->rootItem())->child(kItems - 1);
    const int id = last->id();
    last->setStatus(ItemDC::eDOWNLOADING);
    std::vector<double> perUpdate;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The thread emits the listener's signal from outside the GUI thread. Delivery happens
        // only while the loop below processes events.
        QThread* sender = QThread::create([&] {
            for (int i = 0; i < kUpdates; ++i) {
                ItemDC item;
                item.setId(id);
                item.setSizeCurrDownl(i);
                item.setSize(qint64(kUpdates));
                emit listener->sizeCurrDownlChange(item);
            }
        });
        sender->start();
        // Runs until the thread is done and the final value, kUpdates - 1 = 99999, has reached the
        // item, so the time covers every update being applied and not just sent.
        while (!sender->isFinished() || last->sizeCurrDownl() != kUpdates - 1) {
            QCoreApplication::processEvents();
        }
        sender->wait();
        delete sender;
        // ns / 100000 updates / 1000 gives µs per update: a 250 ms run is 2.5 µs.
        perUpdate.push_back(double(timer.nsecsElapsed()) / kUpdates / 1000.0);
        // Resetting the item keeps the next run's wait from ending before its own final update has
        // arrived.
        last->setSizeCurrDownl(0);
    }
    std::printf("one status update reaching the model:   %8.2f us (item %d of %d)\n",
                median(perUpdate), kItems, kItems);
    return 0;
}
