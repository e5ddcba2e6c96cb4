// The download list's save and load against the bare XML passes they are built on. The goal is
// to stay within 3x of each bare pass. Each measurement is the median of several runs, in CPU
// time of the thread that runs them (all of them run on the main thread), which a busy machine
// changes far less than the wall time, and taken in turns.
#include "benchsupport.h"
#include "common/utilities/customutf8codec.h"
#include "common/utilities/modeldeserializer.h"
#include "common/utilities/modelserializer.h"
#include "downloads/treeitem.h"
#include "goal.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// 10000 items: 3000 torrents and 7000 URL downloads.
constexpr int kItems = 10000;
// Each figure is the median of this many CPU-timed runs.
constexpr int kRuns = 15;
// Each torrent item carries 50 file priorities.
constexpr int kFilesPerTorrent = 50;

// Builds a flat list under one root, where i % 10 of 7, 8 or 9 makes a torrent and everything else
// a URL download; item i has size i MiB + 12345 and i × 512 KiB downloaded, e.g. i = 3 gives
// 3158073 and 1572864.
std::unique_ptr<TreeItem> makeList()
{
    auto root = std::make_unique<TreeItem>();
    root->setStoredStatus(ItemDC::eUNKNOWN);
    for (int i = 0; i < kItems; ++i) {
        const bool torrent = i % 10 >= 7; // 30 %
        TreeItem* item;
        if (torrent) {
            // The index in hexadecimal, zero-padded to 40 digits, e.g. i = 7 gives 39 zeros
            // followed by 7.
            item = new TreeItem(
                QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 16, QLatin1Char('0')),
                root.get());
            item->setSource(QStringLiteral("Torrent"));
            item->setDownloadType(DownloadType::TorrentFile);
            item->setDownloadedFileName(QStringLiteral("Some torrent number %1").arg(i));
            item->setTorrentSavePath(QStringLiteral("/home/user/Downloads"));
            item->setHash(QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
            QStringList priorities;
            for (int f = 0; f < kFilesPerTorrent; ++f) {
                // Priorities cycle through 0 to 7, starting at i % 8.
                priorities << QString::number((i + f) % 8);
            }
            item->setTorrentFilesPriorities(std::move(priorities));
            // Odd torrents are seeding and even ones paused.
            item->setStatus(i % 2 ? ItemDC::eSEEDING : ItemDC::ePAUSED);
        } else {
            item = new TreeItem(
                QStringLiteral("http://www.example%1.com/files/archive-%2.zip").arg(i % 50).arg(i),
                root.get());
            item->setActualURL(
                QStringLiteral("https://cdn.example.com/files/archive-%1.zip?token=abc&x=1")
                    .arg(i));
            item->setDownloadedFileName(
                QStringLiteral("/home/user/Downloads/archive-%1.zip").arg(i));
            item->setDownloadType(DownloadType::RemoteUrl);
            // Every third item (i % 3 == 0, i = 0 included) is downloading; the others are
            // finished.
            item->setStatus(i % 3 ? ItemDC::eFINISHED : ItemDC::eDOWNLOADING);
        }
        item->setSize(qint64(i) * 1048576 + 12345);
        item->setSizeCurrDownl(qint64(i) * 524288);
        root->appendChild(item);
    }
    return root;
}

// The same document, but written straight from plain records with no meta-object work.
struct PlainItem
{
    // Slots follow kNames by index; slots 1 and 2 stay empty because bareWrite writes those two
    // from the numeric fields below.
    QString values[13];
    qint64 sizeCurrDownl;
    qint64 size;
    // The item's address, which bareWrite writes in base 36 as the objectId.
    quintptr address;
};

// Reads every property into plain strings ahead of time, so that the timed bareWrite does nothing
// but XML writing.
std::vector<PlainItem> plainCopy(const TreeItem& root)
{
    std::vector<PlainItem> items;
    for (int i = 0; i < root.childCount(); ++i) {
        const TreeItem* item = root.child(i);
        PlainItem plain{};
        plain.values[0] =
            QString::fromLatin1(ItemDC::staticMetaObject.enumerator(0).valueToKey(item->status()));
        plain.values[3] = item->initialURL();
        plain.values[4] = item->actualURL();
        plain.values[5] = item->source();
        plain.values[6] = item->downloadedFileName();
        plain.values[7] = item->torrentSavePath();
        plain.values[8] = item->errorDescription();
        plain.values[9] = QString::fromLatin1(
            DownloadType::staticMetaObject.enumerator(0).valueToKey(item->downloadType()));
        // Joined with '|', e.g. i = 7 starts "7|0|1|…".
        plain.values[10] = item->torrentFilesPriorities().join(QLatin1Char('|'));
        plain.values[11] = item->hash();
        plain.sizeCurrDownl = item->sizeCurrDownl();
        plain.size = item->size();
        plain.address = reinterpret_cast<quintptr>(item);
        items.push_back(plain);
    }
    return items;
}

// The 12 attribute names in the order bareWrite writes them, indexed like PlainItem::values.
const QString kNames[] = {"status",
                          "sizeCurrDownl",
                          "size",
                          "initialURL",
                          "actualURL",
                          "source",
                          "downloadedFileName",
                          "torrentSavePath",
                          "errorDescription",
                          "downloadType",
                          "torrentFilesPriorities",
                          "hash"};

// Writes one model element and, inside it, one childItems element per item carrying objectId,
// className and the 12 attributes; auto-formatting matches modelWrite, so both documents carry the
// same indentation.
QByteArray bareWrite(const std::vector<PlainItem>& items, quintptr rootAddress)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("model"));
    writer.writeAttribute(QStringLiteral("objectId"), QString::number(rootAddress, 36));
    writer.writeAttribute(QStringLiteral("className"), QStringLiteral("TreeItem"));
    for (const PlainItem& item : items) {
        writer.writeStartElement(QStringLiteral("childItems"));
        writer.writeAttribute(QStringLiteral("objectId"), QString::number(item.address, 36));
        writer.writeAttribute(QStringLiteral("className"), QStringLiteral("TreeItem"));
        // p 1 and 2 are the sizes, turned into decimal text on the spot.
        for (int p = 0; p < 12; ++p) {
            if (p == 1) {
                writer.writeAttribute(kNames[p], QString::number(item.sizeCurrDownl));
            } else if (p == 2) {
                writer.writeAttribute(kNames[p], QString::number(item.size));
            } else {
                writer.writeAttribute(kNames[p], item.values[p]);
            }
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

// With a null codec, the writer's default UTF-8; the model itself sets CustomUtf8Codec.
QByteArray modelWrite(TreeItem* root, QTextCodec* codec = nullptr)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    // With no codec set, the writer keeps its default UTF-8.
    if (codec) {
        writer.setCodec(codec);
    }
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // A failure is only reported; whatever bytes were written are still returned.
    if (!utilities::serializeModel(&writer, root, QStringLiteral("model"))) {
        std::fprintf(stderr, "write failed\n");
    }
    writer.writeEndDocument();
    return bytes;
}

// Every token, every attribute value touched: what any reader of the document must do.
qint64 bareRead(const QByteArray& bytes)
{
    // Reads every token and adds up the lengths of all attribute values, returning -1 on a parse
    // error; main adds the result to a checksum it prints.
    QXmlStreamReader reader(bytes);
    qint64 checksum = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                checksum += attribute.value().size();
            }
        }
    }
    return reader.hasError() ? -1 : checksum;
}

bool modelRead(const QByteArray& bytes, TreeItem* root)
{
    QXmlStreamReader reader(bytes);
    // The result is deserializeModel's own, with children added under root.
    return utilities::deserializeModel(&reader, root, QString());
}

} // namespace

int main()
{
    registerItemMetaTypes();
    const auto list = makeList();
    const std::vector<PlainItem> plain = plainCopy(*list);
    // Both read passes parse this same document, the serializer's own output.
    const QByteArray document = modelWrite(list.get());
    // Used only for its size in the report.
    const QByteArray bareDocument = bareWrite(plain, reinterpret_cast<quintptr>(list.get()));

    QByteArray sink;
    qint64 checksum = 0;
    std::unique_ptr<TreeItem> loaded;
    bool ok = true;
    // The medians come back in the order the jobs are given: bare write, model write, model write
    // through CustomUtf8Codec, bare read, model read.
    const std::vector<double> ms = interleavedCpuMedians(
        {{[&] { sink = bareWrite(plain, reinterpret_cast<quintptr>(list.get())); }},
         {[&] { sink = modelWrite(list.get()); }},
         {[&] { sink = modelWrite(list.get(), utilities::CustomUtf8Codec::instance()); }},
         {[&] { checksum += bareRead(document); }},
         {[&] {
              // A fresh root for each run, so children never pile up from run to run.
              loaded = std::make_unique<TreeItem>();
              // Once any run fails, ok stays false.
              ok = modelRead(document, loaded.get()) && ok;
          },
          [&] { loaded.reset(); }}}, // freeing the tree is not part of reading it
        kRuns);
    const double bareWriteMs = ms[0];
    const double modelWriteMs = ms[1];
    const double customCodecWriteMs = ms[2];
    const double bareReadMs = ms[3];
    const double modelReadMs = ms[4];

    TreeItem check;
    // A read outside the timing that also checks that all kItems children came back.
    const bool readBack = modelRead(document, &check) && check.childCount() == kItems;

    std::printf("document: %d items, %.1f MiB (bare writer's document %.1f MiB), CPU ms\n", kItems,
                document.size() / 1048576.0, bareDocument.size() / 1048576.0);
    // The 3x bound applies to every ratio against its bare pass.
    const Goal goal = Goal::atMost(3, "x");
    printWithGoal(QString::asprintf("write: serializer %.1f ms, bare QXmlStreamWriter %.1f ms, "
                                    "ratio %.2f",
                                    modelWriteMs, bareWriteMs, modelWriteMs / bareWriteMs),
                  modelWriteMs / bareWriteMs, goal);
    printWithGoal(QString::asprintf("       serializer through CustomUtf8Codec %.1f ms, ratio %.2f",
                                    customCodecWriteMs, customCodecWriteMs / bareWriteMs),
                  customCodecWriteMs / bareWriteMs, goal, QStringLiteral("as the list is saved"));
    printWithGoal(QString::asprintf("read:  deserializer %.1f ms, bare QXmlStreamReader %.1f ms, "
                                    "ratio %.2f",
                                    modelReadMs, bareReadMs, modelReadMs / bareReadMs),
                  modelReadMs / bareReadMs, goal);
    // The checksum is printed so that the bare read's result is used.
    std::printf("document reads back: %s (checksum %lld)\n", ok && readBack ? "yes" : "NO: MISS",
                static_cast<long long>(checksum));
    // The exit code is 1 if any model read failed or the item count differed.
    return ok && readBack ? 0 : 1;
}
