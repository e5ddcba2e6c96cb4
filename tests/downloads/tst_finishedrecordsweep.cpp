// The records that finished downloads left beside their files when the program died before it
// removed them: only a finished download's own record, beside its complete file, goes.
#include "common/download/detail/partialfilerecord.h"
#include "downloads/finishedrecordsweep.h"
#include "downloads/treeitem.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QUrl>

using download::detail::PartialFileRecord;

namespace {

const char kLink[] = "http://example.com/files/f.bin";

} // namespace

class TestFinishedRecordSweep : public QObject
{
    Q_OBJECT

private slots:
    void onlyRecordsOfCompleteFinishedFilesGo_data();
    void onlyRecordsOfCompleteFinishedFilesGo();
};

void TestFinishedRecordSweep::onlyRecordsOfCompleteFinishedFilesGo_data()
{
    QTest::addColumn<int>("status"); // as the stored list shows it
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<qint64>("recordedSize");
    QTest::addColumn<qint64>("fileBytes"); // -1: no file
    QTest::addColumn<QString>("recordedLink");
    QTest::addColumn<bool>("goes");
    const int finished = ItemDC::eFINISHED;
    const QString own = QString::fromLatin1(kLink);
    QTest::newRow("finished, as large as listed")
        << finished << 1000LL << 1000LL << 1000LL << own << true;
    QTest::newRow("finished, size not listed, as large as recorded")
        << finished << 0LL << 1000LL << 1000LL << own << true;
    QTest::newRow("finished, empty file of unknown size")
        << finished << 0LL << 0LL << 0LL << own << true;
    QTest::newRow("finished, shorter than listed")
        << finished << 1000LL << 1000LL << 600LL << own << false;
    QTest::newRow("finished, longer than recorded")
        << finished << 0LL << 1000LL << 1200LL << own << false;
    QTest::newRow("finished, file gone") << finished << 1000LL << 1000LL << -1LL << own << false;
    QTest::newRow("finished, record of another link")
        << finished << 1000LL << 1000LL << 1000LL << QStringLiteral("http://other.org/f.bin")
        << false;
    // A download that was running when the list was stored comes back queued.
    for (const int status : {int(ItemDC::eQUEUED), int(ItemDC::ePAUSED), int(ItemDC::eERROR)}) {
        QTest::addRow("status %d, complete file", status)
            << status << 1000LL << 1000LL << 1000LL << own << false;
    }
}

void TestFinishedRecordSweep::onlyRecordsOfCompleteFinishedFilesGo()
{
    QFETCH(int, status);
    QFETCH(qint64, listedSize);
    QFETCH(qint64, recordedSize);
    QFETCH(qint64, fileBytes);
    QFETCH(QString, recordedLink);
    QFETCH(bool, goes);
    QTemporaryDir folder;
    const QString path = folder.path() + "/f.bin";
    const QByteArray content(int(qMax<qint64>(0, fileBytes)), 'x');
    if (fileBytes >= 0) {
        QVERIFY(dravik_test::writeFile(path, content));
    }
    const PartialFileRecord record{PartialFileRecord::originOf(QUrl(recordedLink)), recordedSize,
                                   "\"v1\""};
    QVERIFY(record.write(path));

    TreeItem root;
    auto* item = new TreeItem(QString::fromLatin1(kLink), &root);
    root.appendChild(item);
    item->setDownloadType(DownloadType::RemoteUrl);
    item->setStoredStatus(status);
    item->setSize(listedSize);
    item->setSizeCurrDownl(listedSize);
    item->setDownloadedFileName(path);
    // A second download in progress beside it keeps its record whatever becomes of the first.
    const QString other = folder.path() + "/other.bin";
    QVERIFY(dravik_test::writeFile(other, QByteArray(300, 'o')));
    auto* running = new TreeItem(QStringLiteral("http://example.com/other.bin"), &root);
    root.appendChild(running);
    running->setDownloadType(DownloadType::RemoteUrl);
    running->setDownloadedFileName(other);
    running->setSize(1000);
    QVERIFY((PartialFileRecord{PartialFileRecord::originOf(QUrl(running->initialURL())), 1000,
                               QByteArray()}
                 .write(other)));

    FinishedRecordSweep sweep;
    sweep.start(root);
    sweep.waitForDone();
    QCOMPARE(QFileInfo::exists(PartialFileRecord::pathFor(path)), !goes);
    QVERIFY(QFileInfo::exists(PartialFileRecord::pathFor(other)));
    // The files themselves are never touched.
    QCOMPARE(QFileInfo::exists(path), fileBytes >= 0);
    QCOMPARE(dravik_test::readFile(path), content);
    QCOMPARE(dravik_test::readFile(other), QByteArray(300, 'o'));
}

DRAVIK_TEST_MAIN(TestFinishedRecordSweep)

#include "tst_finishedrecordsweep.moc"
