// The download model without a torrent session: structure, display, the status rules of the
// update slots, moves, drops, removal, the id index, which changes are stored and how, and the
// disk-space check before a save.
#include "common/utilities/filesystem_utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadtaskmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>

namespace {

struct ItemSpec
{
    const char* url;
    DownloadType::Type type;
    ItemDC::eSTATUSDC status;
};

// Every test works on the one shared singleton, so each test sets up its own rows through
// resetList instead of relying on what an earlier test left behind.
DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

// The model's rows are this node's direct children, which is why every helper below walks root()
// and never looks deeper.
TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

// Replaces the model's list: one item per letter of `names`, plain links "http://host/<letter>"
// with a hash and file priorities of their own, so moved and dropped rows can be told apart.
void resetList(const QString& names, ItemDC::eSTATUSDC status = ItemDC::eQUEUED,
               DownloadType::Type type = DownloadType::RemoteUrl)
{
    // The whole new tree is built before setRootItem takes it, so the model is handed a complete
    // list in one step rather than growing row by row.
    auto* newRoot = new TreeItem();
    for (const QChar name : names) {
        // order() reads back only the last character of the link, so each name must be a single
        // character for the rows to be told apart.
        auto* item = new TreeItem(QStringLiteral("http://host/") + name, newRoot);
        item->setDownloadType(type);
        item->setStoredStatus(status);
        item->setHash(QStringLiteral("hash-") + name);
        // The list holds the row's own name followed by "7". The moves and drops tests compare it
        // with {name, "7"} to prove that per-row data travels with the node.
        item->setTorrentFilesPriorities({QString(name), QStringLiteral("7")});
        newRoot->appendChild(item);
    }
    model()->setRootItem(newRoot);
    // Called after every reset, so the priority and id-index checks start from the same renumbered
    // state that the drops test restores before it checks priorities.
    model()->renumberAndNotify();
}

// There is no bounds check here, so callers must pass a row below root()->childCount().
TreeItem* rowItem(int row)
{
    return root()->child(row);
}

// Joins the last character of each link in row order. For example, "ABC" with A moved down one
// place reads "BAC".
QString order()
{
    QString result;
    for (int i = 0; i < root()->childCount(); ++i) {
        result += root()->child(i)->initialURL().right(1);
    }
    return result;
}

// Every id resolves through the index to the node a depth-first search finds.
bool indexAgreesWithTree()
{
    // This compares two separate lookups: the model's id index, and a search of the tree by
    // TreeItem::findChildById.
    for (int i = 0; i < root()->childCount(); ++i) {
        TreeItem* item = root()->child(i);
        // Any stale or missing index entry after a move, drop or removal makes the two pointers
        // differ.
        if (model()->findItemById(item->id()) != root()->findChildById(item->id())) {
            return false;
        }
    }
    // The root is also reachable through the index, so the root's id stays distinct from the id of
    // any row.
    return model()->findItemById(root()->id()) == root();
}

// True only when the priorities read 0, 1, 2, … with no gaps or repeats, so each row's priority
// equals its row.
bool prioritiesAscend()
{
    for (int i = 0; i < root()->childCount(); ++i) {
        if (root()->child(i)->priority() != i) {
            return false;
        }
    }
    return true;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and it runs each slot ending in
// _data first to fill the table for the slot of the same name.
class TestDownloadCollectionModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void structureOfAPopulatedModel();
    void rowInsertionOutOfRangeAnnouncesNothing();
    void display_data();
    void display();
    void errorTable();
    void statusRules_data();
    void statusRules();
    void bytesDoneAndProgress_data();
    void bytesDoneAndProgress();
    void addingPlainLinks();
    void moves_data();
    void moves();
    void scatteredRowsMoveInOneLayoutChange_data();
    void scatteredRowsMoveInOneLayoutChange();
    void scatteredRowsGoInOneRemovalARun();
    void drops_data();
    void drops();
    void duringADropTheUpperTwinWins();
    void dropsThatWouldCorruptTheListAreRefused_data();
    void dropsThatWouldCorruptTheListAreRefused();
    void renameThatChangesOnlyLetterCase();
    void removal();
    void pauseAndContinuePlainItems();
    void downloadedTorrentFileKeepsItsItem();
    void downloadTasksReachTheModel();
    void changesARestartMustSeeAreStored_data();
    void changesARestartMustSeeAreStored();
    void aBurstOfChangesIsStoredByOneSave();
    void diskSpaceMessageIsShownOncePerChangeAndTheListIsStillSaved();
    void unwritableListIsReportedOnce();
};

void TestDownloadCollectionModel::initTestCase()
{
    QCOMPARE(model()->rowCount(), 0); // nothing stored in a fresh data folder
    // Both meta-object class names are checked, so the model must be the singleton subclass itself
    // and not some wrapper around it.
    QVERIFY(model()->inherits("DownloadCollectionModel"));
    QVERIFY(model()->inherits("Singleton<DownloadCollectionModel>"));
}

void TestDownloadCollectionModel::structureOfAPopulatedModel()
{
    // The tester is attached before any change, so every signal sent by the add, move and removal
    // below is checked for consistency while it happens.
    QAbstractItemModelTester tester(model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    resetList(QStringLiteral("ABCDE"));
    // An Unknown type lets the model classify the link itself. After this line the list holds six
    // rows, A to F.
    model()->addItemsToModel({QStringLiteral("http://host/F")}, DownloadType::Unknown);
    // Moving E up one place gives ABCEDF.
    model()->moveItems({model()->index(4, 0)}, -1);
    // The second argument is the flag that signalDeleteURLFromModel passes on. Removing row A
    // leaves the five rows BCEDF.
    model()->removeItemById(rowItem(0)->id(), 0);

    QCOMPARE(model()->rowCount(), 5);
    QCOMPARE(model()->columnCount(), 8);
    // Rows have eight columns but never any children, whatever the column, so the model stays a
    // flat list.
    QCOMPARE(model()->columnCount(model()->index(1, 0)), 8);
    QCOMPARE(model()->rowCount(model()->index(1, 3)), 0);
    QCOMPARE(model()->rowCount(model()->index(1, 0)), 0);
    QVERIFY(!model()->parent(model()->index(1, 0)).isValid());
    QVERIFY(!model()->index(5, 0).isValid());
    // Eight columns means column indexes run from 0 to 7, so column 8 is out of range just as row
    // 5 is.
    QVERIFY(!model()->index(0, 8).isValid());
    QCOMPARE(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
    QCOMPARE(model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Speed down"));
    QVERIFY(!model()->headerData(1, Qt::Vertical).isValid());
    // Only the root area accepts drops. Rows can be dragged and selected, but they are not edit
    // targets or drop targets.
    QCOMPARE(model()->flags(QModelIndex()), Qt::ItemIsDropEnabled);
    QCOMPARE(model()->flags(model()->index(0, 2)),
             Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    // Column 0 shows the row's id, which is the value dragData below puts in the drag format.
    QCOMPARE(model()->index(2, 0).data().toInt(), rowItem(2)->id());
    QCOMPARE(model()->index(2, 1).data(Qt::TextAlignmentRole).toInt(), 129);
    QVERIFY(!model()->data(QModelIndex()).isValid());
    // An invalid index gives eUNKNOWN and not a default status, so callers can pass any index
    // without checking it first.
    QCOMPARE(model()->statusAt(QModelIndex()), int(ItemDC::eUNKNOWN));
    QVERIFY(indexAgreesWithTree());
    QVERIFY(prioritiesAscend());
}

// With two rows, row 2 would be an append, so row 3 is the first insertion point past the end.
// Removing three rows from row 0 also goes past the end.
void TestDownloadCollectionModel::rowInsertionOutOfRangeAnnouncesNothing()
{
    resetList(QStringLiteral("AB"));
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(!model()->insertRows(-1, 1));
    QVERIFY(!model()->insertRows(3, 1));
    QVERIFY(!model()->removeRows(-1, 1));
    QVERIFY(!model()->removeRows(0, 3));
    // A refused request must not send the about-to signals at all, because a view would wait for a
    // matching end signal that never comes.
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model()->rowCount(), 2);
}

// The status integers follow the ItemDC numbering as the row names show: 1 is downloading, 5
// failed, 7 seeding, 8 stalled, and 9 is unknown.
void TestDownloadCollectionModel::display_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<double>("downSpeed");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<bool>("coloured");

    const int torrent = DownloadType::TorrentFile;
    const int plain = DownloadType::RemoteUrl;
    // A failed torrent with no description shows the bare word "Failed" and no tooltip.
    QTest::newRow("failed torrent, no description")
        << torrent << 5 << "" << 0 << 0.0 << qint64(0) << qint64(0) << "Failed"
        << ""
        << "" << 0.0 << "Unknown" << true;
    // A torrent error with a description prefixes "Error: " and shows the same text in the
    // tooltip.
    QTest::newRow("failed torrent with description")
        << DownloadType::MagnetLink + 0 << 5 << "disk full" << 0 << 0.0 << qint64(0) << qint64(0)
        << "Error: disk full"
        << "Error: disk full"
        << "" << 0.0 << "Unknown" << true;
    // For a plain download, the tooltip puts the table's text for the error code above the
    // description. Code 2 gives "Downloader network error".
    QTest::newRow("failed plain download, code 2")
        << plain << 5 << "timed out" << 2 << 0.0 << qint64(0) << qint64(0) << "Error: timed out"
        << "Downloader network error\ntimed out"
        << "" << 0.0 << "Unknown" << true;
    // An unknown code gets the same fallback text as errorText(-1), and the status column falls
    // back to "Failed".
    QTest::newRow("failed plain download, unknown code")
        << plain << 5 << "" << 9 << 0.0 << qint64(0) << qint64(0) << "Failed"
        << "no description"
        << "" << 0.0 << "Unknown" << true;
    // A speed of 12.34 is rounded to one decimal. The size column shows done over total, so 1024
    // of 2048 gives "1.00 kB / 2.00 kB", and 50% progress.
    QTest::newRow("downloading with speed")
        << plain << 1 << "" << 0 << 12.34 << qint64(2048) << qint64(1024) << "Downloading"
        << ""
        << "12.3 KB/s" << 50.0 << "1.00 kB / 2.00 kB" << true;
    // A speed this close to zero counts as none and leaves the column empty. Small sizes are shown
    // in plain bytes.
    QTest::newRow("speed below epsilon is empty")
        << plain << 1 << "" << 0 << 1e-8 << qint64(100) << qint64(0) << "Downloading"
        << ""
        << "" << 0.0 << "0 B / 100 B" << true;
    // With 150 of 100 done, progress is capped at 100 while the size text still shows both raw
    // numbers.
    QTest::newRow("stale total never shows more than complete")
        << torrent << 7 << "" << 0 << 0.0 << qint64(100) << qint64(150) << "Seeding"
        << ""
        << "" << 100.0 << "150 B / 100 B" << true;
    QTest::newRow("stalled") << torrent << 8 << "" << 0 << 0.0 << qint64(0) << qint64(0)
                             << "Stalled"
                             << ""
                             << "" << 0.0 << "Unknown" << true;
    // A status outside the known ones gives an empty text and no foreground, whether it is 9, 42
    // or negative.
    QTest::newRow("unknown status has no colour")
        << plain << 9 << "" << 0 << 0.0 << qint64(0) << qint64(0) << ""
        << ""
        << "" << 0.0 << "Unknown" << false;
    QTest::newRow("status from a damaged file")
        << plain << 42 << "" << 0 << 0.0 << qint64(0) << qint64(0) << ""
        << ""
        << "" << 0.0 << "Unknown" << false;
    QTest::newRow("negative status from a damaged file")
        << plain << -3 << "" << 0 << 0.0 << qint64(0) << qint64(0) << ""
        << ""
        << "" << 0.0 << "Unknown" << false;
}

// The fields are set straight on the TreeItem, which bypasses the update slots, so only the
// formatting in data() is tested here.
void TestDownloadCollectionModel::display()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QString, description);
    QFETCH(int, errorCode);
    QFETCH(double, downSpeed);
    QFETCH(qint64, size);
    QFETCH(qint64, done);

    // The item keeps the RemoteUrl type from resetList until setDownloadType overrides it from the
    // table.
    resetList(QStringLiteral("A"));
    TreeItem* item = rowItem(0);
    item->setDownloadType(type);
    item->setStatus(status);
    item->setErrorDescription(description);
    item->setErrorCode(errorCode);
    item->setDownloadSpeed(float(downSpeed));
    item->setSize(size);
    item->setSizeCurrDownl(done);

    QFETCH(QString, statusText);
    // Column 2 carries the status text, its tooltip and its colour.
    QCOMPARE(model()->index(0, 2).data().toString(), statusText);
    QFETCH(QString, toolTip);
    QCOMPARE(model()->index(0, 2).data(Qt::ToolTipRole).toString(), toolTip);
    QFETCH(QString, speedText);
    // Column 3 is the download speed.
    QCOMPARE(model()->index(0, 3).data().toString(), speedText);
    // Column 4 stays empty for every row of the table.
    QCOMPARE(model()->index(0, 4).data().toString(), QString());
    QFETCH(double, progress);
    // Column 5 returns progress as a number of percent, not as text.
    QCOMPARE(model()->index(0, 5).data().toDouble(), progress);
    QFETCH(QString, sizeText);
    // Column 6 holds the size text.
    QCOMPARE(model()->index(0, 6).data().toString(), sizeText);
    QFETCH(bool, coloured);
    const QVariant foreground = model()->index(0, 2).data(Qt::ForegroundRole);
    QCOMPARE(foreground.isValid(), coloured);
    // Column 1 never gets a colour or a tooltip, even when the status column does.
    QVERIFY(!model()->index(0, 1).data(Qt::ForegroundRole).isValid());
    QVERIFY(!model()->index(0, 1).data(Qt::ToolTipRole).isValid());
    // Only the seeding row has its exact brush colour checked.
    if (coloured && status == ItemDC::eSEEDING) {
        QCOMPARE(foreground.value<QBrush>().color(), QColor(0x88, 0x22, 0x55));
    }
    // Column 1 shows the last part of the link ("A"), and column 7 shows its host.
    QCOMPARE(model()->index(0, 1).data().toString(), QStringLiteral("A"));
    QCOMPARE(model()->index(0, 7).data().toString(), QStringLiteral("host"));
}

void TestDownloadCollectionModel::errorTable()
{
    // Codes 2 and 4 wait 10 seconds before a retry. Code 5 and codes outside the table give 0,
    // which means no wait.
    QCOMPARE(DownloadCollectionModel::errorRetryWait(2), 10);
    QCOMPARE(DownloadCollectionModel::errorRetryWait(4), 10);
    QCOMPARE(DownloadCollectionModel::errorRetryWait(5), 0);
    QCOMPARE(DownloadCollectionModel::errorRetryWait(77), 0);
    // Code 6 still has its own text, while a negative code gets the fallback.
    QCOMPARE(DownloadCollectionModel::errorText(6), QStringLiteral("Unknown file error"));
    QCOMPARE(DownloadCollectionModel::errorText(-1), QStringLiteral("no description"));
    // The table has seven entries. downloadTasksReachTheModel checks that the task model agrees
    // with it.
    QCOMPARE(DownloadCollectionModel::downloadErrorTable().size(), 7);
}

// Each row gives the type, the status before, the reported status, the status expected after, and
// how many downloadingFinished and onDownloadStarted signals should be sent.
void TestDownloadCollectionModel::statusRules_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("oldStatus");
    QTest::addColumn<int>("newStatus");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("finishedSignals");
    QTest::addColumn<int>("startedSignals");

    const int torrent = DownloadType::TorrentFile;
    const int magnet = DownloadType::MagnetLink;
    const int plain = DownloadType::RemoteUrl;
    // A queued torrent ignores every state the session reports: downloading, paused, stalled, or
    // complete and paused.
    QTest::newRow("queued torrent reported downloading stays queued")
        << torrent << 0 << 1 << "" << 0 << 0 << 0;
    QTest::newRow("queued torrent reported paused stays queued")
        << magnet << 0 << 4 << "" << 0 << 0 << 0;
    QTest::newRow("queued torrent reported stalled stays queued")
        << torrent << 0 << 8 << "" << 0 << 0 << 0;
    // A late report of the copy that Continue replaced, or a check that found it complete.
    QTest::newRow("queued torrent reported complete and paused stays queued")
        << torrent << 0 << 3 << "" << 0 << 0 << 0;
    // A queued plain download does take the report, and it counts as a start.
    QTest::newRow("queued plain download starts") << plain << 0 << 1 << "" << 1 << 0 << 1;
    // A failed torrent keeps its failure whatever is reported, but a failed plain download can go
    // back to queued.
    QTest::newRow("failed torrent ignores reports") << torrent << 5 << 7 << "" << 5 << 0 << 0;
    QTest::newRow("failed plain download can change") << plain << 5 << 0 << "" << 0 << 0 << 0;
    // While starting (status 6), a stalled report is ignored for both kinds of download.
    QTest::newRow("starting torrent ignores stalled") << torrent << 6 << 8 << "" << 6 << 0 << 0;
    QTest::newRow("starting plain ignores stalled") << plain << 6 << 8 << "" << 6 << 0 << 0;
    // Leaving downloading for seeding, finished or failed sends one finish signal.
    QTest::newRow("downloading torrent reaches seeding") << torrent << 1 << 7 << "" << 7 << 1 << 0;
    QTest::newRow("downloading plain finishes") << plain << 1 << 3 << "" << 3 << 1 << 0;
    QTest::newRow("downloading plain fails") << plain << 1 << 5 << "" << 5 << 1 << 0;
    // Reaching finished from paused sends no finish signal.
    QTest::newRow("paused to finished is no finish") << torrent << 4 << 3 << "" << 3 << 0 << 0;
    // A stalled torrent that starts downloading again counts as a start.
    QTest::newRow("stalled torrent downloads") << torrent << 8 << 1 << "" << 1 << 0 << 1;
    QTest::newRow("torrent error takes the description")
        << torrent << 1 << 5 << "No space left" << 5 << 1 << 0;
    // A report of the current status is not applied, so no signal is sent and the status time is
    // not stamped again.
    QTest::newRow("same status changes nothing") << plain << 1 << 1 << "" << 1 << 0 << 0;
}

// The report is a fresh ItemDC that carries only an id, a status and a description, so the slot
// must find the row by id and copy only these.
void TestDownloadCollectionModel::statusRules()
{
    QFETCH(int, type);
    QFETCH(int, oldStatus);
    QFETCH(int, newStatus);
    QFETCH(QString, description);
    QFETCH(int, expected);

    resetList(QStringLiteral("AB"), ItemDC::eQUEUED, DownloadType::Type(type));
    // The item sits in row 1, and row 0 is checked at the end, so applying the report by position
    // instead of by id would fail.
    TreeItem* item = rowItem(1);
    item->setStatus(oldStatus);
    // The time is saved so the test can tell whether the slot stamped the status again.
    const QDateTime stamped = item->statusTime();
    QSignalSpy finished(model(), &DownloadCollectionModel::downloadingFinished);
    QSignalSpy started(model(), &DownloadCollectionModel::onDownloadStarted);
    QSignalSpy changed(model(), &DownloadCollectionModel::statusChanged);
    QSignalSpy data(model(), &QAbstractItemModel::dataChanged);
    QSignalSpy active(model(), &DownloadCollectionModel::activeDownloadsNumberChanged);

    ItemDC report;
    report.setId(item->id());
    report.setStatus(newStatus);
    report.setErrorDescription(description);
    model()->on_statusChange(report);

    QCOMPARE(int(item->status()), expected);
    QFETCH(int, finishedSignals);
    QCOMPARE(finished.count(), finishedSignals);
    QFETCH(int, startedSignals);
    QCOMPARE(started.count(), startedSignals);
    // A report counts as applied exactly when the status actually changed.
    const bool applied = expected != oldStatus;
    QCOMPARE(changed.count(), applied ? 1 : 0);
    // One dataChanged signal covers columns 1 to 2 of the row, which is the name and status cells.
    QCOMPARE(data.count(), applied ? 1 : 0);
    // The totals follow from the event loop, once for the changes made in one go.
    QTRY_COMPARE(active.count(), applied ? 1 : 0);
    if (applied) {
        QCOMPARE(data.first().at(0).toModelIndex(), model()->index(1, 1));
        QCOMPARE(data.first().at(1).toModelIndex(), model()->index(1, 2));
        // Row A stays queued, so the active count is 1 only when B is now downloading.
        QCOMPARE(active.first().at(0).toInt(), newStatus == ItemDC::eDOWNLOADING ? 1 : 0);
        QVERIFY(item->statusTime() >= stamped);
    } else {
        // An ignored report leaves the status time exactly as it was.
        QCOMPARE(item->statusTime(), stamped);
    }
    if (finishedSignals) {
        QCOMPARE(finished.first().at(0).value<ItemDC>().id(), item->id());
    }
    QCOMPARE(item->errorDescription(), description);
    // Row A's status never changes, whatever report is sent for B.
    QCOMPARE(rowItem(0)->status(), ItemDC::eQUEUED);
}

// A reported size of 0 means no size was reported. The expected overall value is a whole number of
// percent.
void TestDownloadCollectionModel::bytesDoneAndProgress_data()
{
    QTest::addColumn<qint64>("storedSize");
    QTest::addColumn<qint64>("reportedSize");
    QTest::addColumn<qint64>("reportedDone");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("expectedOverall");

    // 50 of 200 is 25%.
    QTest::newRow("a quarter") << qint64(200) << qint64(0) << qint64(50) << qint64(200) << 25;
    // When the done count of 300 goes past the stored size of 200, the size grows to 300 and
    // progress reaches 100%.
    QTest::newRow("a total too small grows")
        << qint64(200) << qint64(0) << qint64(300) << qint64(300) << 100;
    // Files chosen after the list was stored: the reported total is the current one.
    QTest::newRow("stale stored size")
        << qint64(100) << qint64(400) << qint64(150) << qint64(400) << 37;
    // A reported size replaces the stored one even when it is smaller: 100 of 100 is 100%.
    QTest::newRow("fewer files wanted")
        << qint64(400) << qint64(100) << qint64(100) << qint64(100) << 100;
}

void TestDownloadCollectionModel::bytesDoneAndProgress()
{
    QFETCH(qint64, storedSize);
    QFETCH(qint64, reportedSize);
    QFETCH(qint64, reportedDone);

    resetList(QStringLiteral("AB"));
    QSignalSpy overall(model(), &DownloadCollectionModel::overallProgress);
    // With no row downloading, the overall value is 100 and not 0.
    model()->updateOverallProgress();
    QCOMPARE(overall.takeFirst().at(0).toInt(), 100); // nothing downloading

    TreeItem* item = rowItem(0);
    // Only row A is made downloading. B stays queued with no size set.
    item->setStatus(ItemDC::eDOWNLOADING);
    item->setSize(storedSize);
    ItemDC report;
    report.setId(item->id());
    report.setSize(reportedSize);
    report.setSizeCurrDownl(reportedDone);
    // The slot applies both the size and the done count from the report, keyed by id.
    model()->on_sizeCurrDownlChange(report);
    QFETCH(qint64, expectedSize);
    // In the stale row, 150 of 400 is 37.5, which the overall value truncates to 37.
    QCOMPARE(item->size(), expectedSize);
    QCOMPARE(item->sizeCurrDownl(), reportedDone);
    model()->updateOverallProgress();
    QFETCH(int, expectedOverall);
    QCOMPARE(overall.last().at(0).toInt(), expectedOverall);
    // However the size was reached, the progress column stays at 100 or below.
    QVERIFY(model()->index(0, 5).data().toDouble() <= 100.0);
}

// Plain links are added through the same entry point used for typed or pasted input, with the type
// left as Unknown.
void TestDownloadCollectionModel::addingPlainLinks()
{
    resetList(QStringLiteral("AB"));
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy updated(model(), &DownloadCollectionModel::signalModelUpdated);
    QSignalSpy existing(model(), &DownloadCollectionModel::existingItemAdded);
    QSignalSpy urlAdded(model(), &DownloadCollectionModel::signalUrlAdded);

    // The second link is already in the list, so only three rows are added.
    model()->addItemsToModel({QStringLiteral("http://x/1"), QStringLiteral("http://host/A"),
                              QStringLiteral("https://www.y.org/2"), QStringLiteral("/tmp/local")},
                             DownloadType::Unknown);
    // The new rows are inserted one at a time, at rows 2, 3 and 4 in order, each with its own
    // rowsInserted signal.
    QCOMPARE(inserted.count(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(inserted[i].at(1).toInt(), 2 + i);
        QCOMPARE(inserted[i].at(2).toInt(), 2 + i);
    }
    // One model-updated signal is sent per call, however many rows the call added.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(existing.count(), 0); // a known link among several is skipped silently
    QCOMPARE(urlAdded.count(), 3);
    // The scheme decides the type: http(s) links become RemoteUrl and a bare path becomes
    // LocalFile.
    QCOMPARE(rowItem(2)->downloadType(), DownloadType::RemoteUrl);
    QCOMPARE(rowItem(3)->source(), QStringLiteral("y.org"));
    QCOMPARE(rowItem(4)->downloadType(), DownloadType::LocalFile);
    QVERIFY(indexAgreesWithTree());

    // When the only link given is already known, existingItemAdded points at its row (row 2 here)
    // instead of adding a copy.
    model()->addItemsToModel({QStringLiteral("http://x/1")}, DownloadType::Unknown);
    QCOMPARE(model()->rowCount(), 5);
    QCOMPARE(existing.count(), 1);
    QCOMPARE(existing.first().at(0).toModelIndex(), model()->index(2, 0));
    QCOMPARE(updated.count(), 2);

    // An empty list still sends the model-updated signal.
    model()->addItemsToModel({}, DownloadType::Unknown);
    QCOMPARE(updated.count(), 3);
}

// The rows are listed in any order. A step of -1 moves them up and +1 moves them down, and
// returnedRows is the result of moveItems, in its order.
void TestDownloadCollectionModel::moves_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<int>>("returnedRows");

    // A row or run already at the edge it moves toward stays where it is: rows 0 and 1 up, or the
    // last two down.
    QTest::newRow("top row up") << QList<int>{0} << -1 << "ABCDE" << QList<int>{0};
    QTest::newRow("rows 0 and 1 up") << QList<int>{1, 0} << -1 << "ABCDE" << QList<int>{0, 1};
    // Rows C and D go up past B, which drops below them.
    QTest::newRow("rows 2 and 3 up") << QList<int>{3, 2} << -1 << "ACDBE" << QList<int>{1, 2};
    // Row 0 is stuck, C swaps with B, and E swaps with D, giving ACBED with the moved rows at 0, 1
    // and 3.
    QTest::newRow("gapped rows up") << QList<int>{0, 2, 4} << -1 << "ACBED" << QList<int>{0, 1, 3};
    QTest::newRow("bottom row down") << QList<int>{4} << 1 << "ABCDE" << QList<int>{4};
    // When moving down, the returned rows come highest first: B and C land on 2 and 3 but come
    // back as 3 and 2.
    QTest::newRow("rows 1 and 2 down") << QList<int>{1, 2} << 1 << "ADBCE" << QList<int>{3, 2};
    QTest::newRow("last two down") << QList<int>{3, 4} << 1 << "ABCDE" << QList<int>{4, 3};
    // A zero step changes nothing, sends no reorder signal, and returns the row as given.
    QTest::newRow("no step") << QList<int>{1} << 0 << "ABCDE" << QList<int>{1};
}

void TestDownloadCollectionModel::moves()
{
    QFETCH(QList<int>, rows);
    QFETCH(int, step);
    QFETCH(QString, expected);

    resetList(QStringLiteral("ABCDE"));
    // The ids are recorded by name, so after the move each id, hash and file-priority list can be
    // checked to have stayed with its own row.
    QHash<QString, int> idsByName;
    for (int i = 0; i < 5; ++i) {
        idsByName[rowItem(i)->initialURL().right(1)] = rowItem(i)->id();
    }
    QModelIndexList indexes;
    for (const int row : rows) {
        indexes << model()->index(row, 0);
    }
    QSignalSpy reordered(model(), &DownloadCollectionModel::onItemsReordered);
    const QModelIndexList result = model()->moveItems(indexes, step);

    QCOMPARE(order(), expected);
    QList<int> resultRows;
    for (const QModelIndex& index : result) {
        resultRows << index.row();
    }
    QFETCH(QList<int>, returnedRows);
    QCOMPARE(resultRows, returnedRows);
    QCOMPARE(reordered.count(), step == 0 ? 0 : 1);
    for (int i = 0; i < 5; ++i) {
        const QString name = rowItem(i)->initialURL().right(1);
        QCOMPARE(rowItem(i)->id(), idsByName[name]);
        QCOMPARE(rowItem(i)->hash(), QStringLiteral("hash-") + name);
        QCOMPARE(rowItem(i)->torrentFilesPriorities(), QStringList({name, QStringLiteral("7")}));
    }
    // Only the priorities are renumbered to match the new rows.
    QVERIFY(prioritiesAscend());
    QVERIFY(indexAgreesWithTree());
}

void TestDownloadCollectionModel::scatteredRowsMoveInOneLayoutChange_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("up") << -1;
    QTest::newRow("down") << 1;
}

// Pairs of rows all down a long list, as "Select Completed" may leave them, and the top row.
void TestDownloadCollectionModel::scatteredRowsMoveInOneLayoutChange()
{
    QFETCH(int, step);
    const int rows = 1000;
    QString names;
    for (int row = 0; row < rows; ++row) {
        names += QChar(0x4E00 + row); // a name of its own for each row
    }
    resetList(names);
    QList<int> ids;
    QSet<int> movedIds;
    QModelIndexList indexes;
    for (int row = 0; row < rows; ++row) {
        ids << rowItem(row)->id();
        // The selection is row 0 plus each pair at rows 2–3, 6–7, … up to 998–999.
        if (row % 4 >= 2 || row == 0) {
            indexes << model()->index(row, 0);
            movedIds << rowItem(row)->id();
        }
    }
    // The followed cell sits in the pair at 6–7, so it moves with its row. This works only if the
    // model updates persistent indexes during the layout change.
    const QPersistentModelIndex followed = model()->index(6, 3);
    QAbstractItemModelTester tester(model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy layouts(model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy stored(model(), &DownloadCollectionModel::listStored);

    const QModelIndexList moved = model()->moveItems(indexes, step);

    // One layoutChanged and no insert or remove signals mean the whole reorder happens in place,
    // in one step.
    QCOMPARE(layouts.count(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    // Each pair trades places with the row beside it; a run at the end it moves to stays.
    QList<int> expected = ids;
    // Moving up, row 0 cannot move, and each pair at r and r+1 trades places with row r−1.
    if (step < 0) {
        for (int row = 2; row + 1 < rows; row += 4) {
            expected.move(row - 1, row + 1);
        }
    } else {
        // Moving down, row 0 trades places with row 1, and each pair moves below row r+2. The last
        // pair is already at the end and stays.
        expected.move(1, 0);
        for (int row = 2; row + 2 < rows; row += 4) {
            expected.move(row + 2, row);
        }
    }
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(rowItem(row)->id(), expected[row]);
    }
    QCOMPARE(moved.size(), indexes.size());
    for (const QModelIndex& index : moved) {
        QCOMPARE(index.column(), 0);
        QVERIFY(movedIds.contains(rowItem(index.row())->id()));
    }
    // Row 6 moves to row 5 when going up and to row 7 when going down, and the column is kept.
    QCOMPARE(followed.row(), 6 + step);
    QCOMPARE(followed.column(), 3);
    QCOMPARE(rowItem(followed.row())->id(), ids[6]);
    QVERIFY(prioritiesAscend());
    QVERIFY(indexAgreesWithTree());
    // The save comes later by itself, and the file it writes must have the new order.
    QVERIFY(stored.wait());
    const ModelStateFile::LoadResult loaded =
        ModelStateFile::load(utilities::dataDirectory() + ModelStateFile::fileName());
    QCOMPARE(loaded.root->child(6 + step)->initialURL(), rowItem(6 + step)->initialURL());
}

// Rows with no node behind them are not counted, and duplicates are removed only once.
void TestDownloadCollectionModel::scatteredRowsGoInOneRemovalARun()
{
    resetList(QStringLiteral("ABCDEFGHIJ"));
    QAbstractItemModelTester tester(model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy deleted(model(), &DownloadCollectionModel::signalDeleteURLFromModel);
    QSignalSpy updated(model(), &DownloadCollectionModel::signalModelUpdated);
    // B, C, D; F; I, J, given out of order, with one twice and one id no node has.
    const QList<QPair<int, int>> removals = {
        {rowItem(8)->id(), 0}, {rowItem(2)->id(), 1}, {rowItem(1)->id(), 0}, {-7, 1},
        {rowItem(5)->id(), 1}, {rowItem(3)->id(), 0}, {rowItem(9)->id(), 0}, {rowItem(2)->id(), 1}};
    // The flag of the twice-given id is 1 both times, so it does not matter which entry the map
    // keeps.
    QMap<int, int> flags;
    for (const auto& removal : removals) {
        flags.insert(removal.first, removal.second);
    }

    // Six distinct known ids are given. The unknown id −7 and the second copy of C are not
    // counted.
    QCOMPARE(model()->removeItemsById(removals), 6);

    QCOMPARE(order(), QStringLiteral("AEGH"));
    QList<QPair<int, int>> ranges;
    for (const QList<QVariant>& signal : qAsConst(removed)) {
        ranges << qMakePair(signal.at(1).toInt(), signal.at(2).toInt());
    }
    // From the bottom, so each range is still where it was.
    QCOMPARE(ranges, (QList<QPair<int, int>>{{8, 9}, {5, 5}, {1, 3}}));
    // Each removed row sends one delete signal carrying the flag given with its id. Afterwards
    // none of these ids can be found.
    QCOMPARE(deleted.count(), 6);
    for (const QList<QVariant>& signal : qAsConst(deleted)) {
        QVERIFY(flags.contains(signal.at(0).toInt()));
        QCOMPARE(signal.at(2).toInt(), flags.value(signal.at(0).toInt()));
        QVERIFY(!model()->findItemById(signal.at(0).toInt()));
    }
    // The whole batch sends a single model-updated signal.
    QCOMPARE(updated.count(), 1);
    QVERIFY(prioritiesAscend());
    QVERIFY(indexAgreesWithTree());
    // A call with only an unknown id removes nothing and returns 0.
    QCOMPARE(model()->removeItemsById({{-7, 0}}), 0);
}

// The dragged rows are listed in selection order. The expected order is the one after the view
// removes the source rows.
void TestDownloadCollectionModel::drops_data()
{
    QTest::addColumn<QList<int>>("dragged");
    QTest::addColumn<int>("dropRow");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one row down") << QList<int>{0} << 3 << "BCADE";
    QTest::newRow("one row up") << QList<int>{4} << 1 << "AEBCD";
    QTest::newRow("two rows to the end") << QList<int>{0, 2} << 5 << "BDEAC";
    QTest::newRow("two rows to the top") << QList<int>{3, 1} << 0 << "BDACE";
    // One row selected in three columns is dragged as a single row.
    QTest::newRow("several columns of one row") << QList<int>{2, 2, 2} << 0 << "CABDE";
}

void TestDownloadCollectionModel::drops()
{
    QFETCH(QList<int>, dragged);
    QFETCH(int, dropRow);

    QAbstractItemModelTester tester(model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    resetList(QStringLiteral("ABCDE"));
    QHash<QString, int> idsByName;
    for (int i = 0; i < 5; ++i) {
        idsByName[rowItem(i)->initialURL().right(1)] = rowItem(i)->id();
    }
    QModelIndexList indexes;
    int column = 0;
    for (const int row : dragged) {
        // Each index takes the next column, so repeating one row yields different cells of that
        // same row.
        indexes << model()->index(row, column++ % 8);
    }
    // The caller owns the data that mimeData returns, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> data(model()->mimeData(indexes));
    QSignalSpy reordered(model(), &DownloadCollectionModel::onItemsReordered);
    // The drop only inserts copies at dropRow. The sources are still in place until the view
    // removes them.
    QVERIFY(model()->dropMimeData(data.get(), Qt::MoveAction, dropRow, 3, QModelIndex()));
    QCOMPARE(reordered.count(), 1);

    // What the view does after a move: remove the source rows, bottom first.
    QList<int> sources = dragged;
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    const int inserted = sources.size();
    for (int i = sources.size() - 1; i >= 0; --i) {
        // Sources at or below the drop row have moved down by the number of inserted copies. For
        // example, dragging A to row 3 gives A B C A' D E, and then row 0 is removed.
        const int row = sources[i] >= dropRow ? sources[i] + inserted : sources[i];
        QVERIFY(model()->removeRows(row, 1));
    }

    QFETCH(QString, expected);
    QCOMPARE(order(), expected);
    for (int i = 0; i < 5; ++i) {
        const QString name = rowItem(i)->initialURL().right(1);
        QCOMPARE(rowItem(i)->id(), idsByName[name]);
        QCOMPARE(rowItem(i)->hash(), QStringLiteral("hash-") + name);
        QCOMPARE(rowItem(i)->torrentFilesPriorities(), QStringList({name, QStringLiteral("7")}));
        // The index must now resolve each id to the copy, not the removed source.
        QCOMPARE(model()->findItemById(idsByName[name]), rowItem(i));
    }
    // The priorities are only checked after renumbering.
    model()->renumberAndNotify();
    QVERIFY(prioritiesAscend());
    QVERIFY(indexAgreesWithTree());
}

void TestDownloadCollectionModel::duringADropTheUpperTwinWins()
{
    resetList(QStringLiteral("ABC"));
    const int idOfC = rowItem(2)->id();
    std::unique_ptr<QMimeData> data(model()->mimeData({model()->index(2, 0)}));
    // Dropping C at the top gives C A B C, where the copy at row 0 shares its id with the source
    // at row 3.
    QVERIFY(model()->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    // The copy at the top and the source at row 3 share the id until the source is removed.
    QCOMPARE(rowItem(3)->id(), idOfC);
    QCOMPARE(rowItem(0)->id(), idOfC);
    QCOMPARE(model()->findItemById(idOfC), rowItem(0));
    QCOMPARE(model()->findItemById(idOfC), root()->findChildById(idOfC));
    // Removing the lower twin must not drop the id from the index while the upper one still holds
    // it.
    QVERIFY(model()->removeRows(3, 1));
    QCOMPARE(model()->findItemById(idOfC), rowItem(0));
    QCOMPARE(order(), QStringLiteral("CAB"));

    // And the other way round: dropped below its source, the source is the upper one.
    const int idOfA = rowItem(1)->id();
    data.reset(model()->mimeData({model()->index(1, 0)}));
    // Dropping A at row 3 gives C A B A'. The source at row 1 is now the upper twin, so the index
    // points at it until it is removed.
    QVERIFY(model()->dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
    QCOMPARE(model()->findItemById(idOfA), rowItem(1));
    QVERIFY(model()->removeRows(1, 1));
    // After removing row 1, the index moves on to the copy at row 2, giving CBA.
    QCOMPARE(model()->findItemById(idOfA), rowItem(2));
    QCOMPARE(order(), QStringLiteral("CBA"));
}

// Encodes rows the way a view's drag does, with the id as the row's display value.
static QMimeData* dragData(const QList<QVariant>& ids)
{
    // The stream holds the row, the column and then a role-to-value map for each cell, which is
    // the layout QAbstractItemModel's own mimeData uses under this format name.
    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    int row = 0;
    for (const QVariant& id : ids) {
        QMap<int, QVariant> values;
        values.insert(Qt::DisplayRole, id);
        // Each entry is written as column 0 of its own row, with the id as the display value the
        // model reads back.
        stream << row++ << 0 << values;
    }
    auto* data = new QMimeData;
    // The caller takes ownership of the returned QMimeData.
    data->setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), encoded);
    return data;
}

void TestDownloadCollectionModel::dropsThatWouldCorruptTheListAreRefused_data()
{
    QTest::addColumn<QString>("what"); // "copy", "unknown id", "root", "twice", "not a number"
    QTest::newRow("copy drop of a held row") << "copy";
    QTest::newRow("id no node has") << "unknown id";
    QTest::newRow("the root's id") << "root";
    QTest::newRow("one id twice") << "twice";
    QTest::newRow("not a number") << "not a number";
}

// Each case is refused by both canDropMimeData and dropMimeData, and leaves the rows, their order
// and the id index unchanged.
void TestDownloadCollectionModel::dropsThatWouldCorruptTheListAreRefused()
{
    QFETCH(QString, what);
    resetList(QStringLiteral("ABC"));
    const int idOfB = rowItem(1)->id();
    // Only a move is accepted. A copy would give a second live row with the same id.
    Qt::DropAction action = Qt::MoveAction;
    QList<QVariant> ids{idOfB};
    if (what == QLatin1String("copy")) {
        action = Qt::CopyAction;
    } else if (what == QLatin1String("unknown id")) {
        ids = {idOfB + 100000};
    } else if (what == QLatin1String("root")) {
        ids = {root()->id()};
    } else if (what == QLatin1String("twice")) {
        ids = {idOfB, idOfB};
    } else {
        ids = {QStringLiteral("B")};
    }
    std::unique_ptr<QMimeData> data(dragData(ids));
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    // canDropMimeData must refuse exactly the drops that dropMimeData refuses, so a view never
    // offers a drop that then fails.
    QVERIFY(!model()->canDropMimeData(data.get(), action, 0, 0, QModelIndex()));
    QVERIFY(!model()->dropMimeData(data.get(), action, 0, 0, QModelIndex()));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(order(), QStringLiteral("ABC"));
    QVERIFY(indexAgreesWithTree());

    // The same rows moved are taken.
    std::unique_ptr<QMimeData> move(dragData({idOfB}));
    QVERIFY(model()->canDropMimeData(move.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    // A valid move of B to the top gives B A B with the source now at row 2. Removing that source
    // leaves BAC.
    QVERIFY(model()->dropMimeData(move.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    QVERIFY(model()->removeRows(2, 1));
    QCOMPARE(order(), QStringLiteral("BAC"));
}

// Linux file names are case-sensitive: "File.BIN" and "file.bin" are two files.
void TestDownloadCollectionModel::renameThatChangesOnlyLetterCase()
{
    // The new name differs from the old one only in letter case, and it must still be applied
    // rather than treated as the same name.
    resetList(QStringLiteral("A"));
    rowItem(0)->setDownloadedFileName(QStringLiteral("/tmp/File.BIN"));
    ItemDC report;
    report.setId(rowItem(0)->id());
    report.setDownloadedFileName(QStringLiteral("/tmp/file.bin"));
    model()->on_downloadedFileNameChange(report);
    QCOMPARE(rowItem(0)->downloadedFileName(), QStringLiteral("/tmp/file.bin"));
}

// The second argument is the flag passed on through signalDeleteURLFromModel.
void TestDownloadCollectionModel::removal()
{
    resetList(QStringLiteral("ABC"));
    // Row B is made LocalFile so the delete signal can be checked to carry the item's own type.
    rowItem(1)->setDownloadType(DownloadType::LocalFile);
    const int id = rowItem(1)->id();
    QSignalSpy deleted(model(), &DownloadCollectionModel::signalDeleteURLFromModel);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    // Neither an unknown id nor the root's id sends any signal.
    QVERIFY(!model()->removeItemById(-5, 1));
    QVERIFY(!model()->removeItemById(root()->id(), 1)); // the root is no download
    QCOMPARE(deleted.count(), 0);
    // The removal sends rowsRemoved for row 1 and one delete signal carrying the id, the type and
    // the flag, in that order.
    QVERIFY(model()->removeItemById(id, 1));
    QCOMPARE(order(), QStringLiteral("AC"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 1);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().at(0).toInt(), id);
    QCOMPARE(deleted.first().at(1).value<DownloadType::Type>(), DownloadType::LocalFile);
    QCOMPARE(deleted.first().at(2).toInt(), 1);
    QVERIFY(!model()->findItemById(id));
    // Looking up a removed id gives an ItemDC whose id is −1, not an error.
    QCOMPARE(model()->itemById(id).id(), -1);
    // Removing the same id a second time fails.
    QVERIFY(!model()->removeItemById(id, 0));
    QVERIFY(prioritiesAscend());
    QVERIFY(indexAgreesWithTree());
}

// Pausing and continuing work on the row of whatever index is given. The column does not matter.
void TestDownloadCollectionModel::pauseAndContinuePlainItems()
{
    resetList(QStringLiteral("AB"));
    TreeItem* item = rowItem(1);
    item->setStatus(ItemDC::eDOWNLOADING);
    item->setDownloadSpeed(50);
    item->setUploadSpeed(5);
    QSignalSpy paused(model(), &DownloadCollectionModel::signalPauseDownloadItemWithID);
    QSignalSpy continued(model(), &DownloadCollectionModel::signalContinueDownloadItemWithID);

    // Pausing sets the status to ePAUSED, zeroes both speeds, and sends the pause signal with the
    // item's id.
    model()->pauseAt(model()->index(1, 4));
    QCOMPARE(item->status(), ItemDC::ePAUSED);
    QCOMPARE(item->downloadSpeed(), 0.0f);
    QCOMPARE(item->uploadSpeed(), 0.0f);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(paused.first().at(0).toInt(), item->id());

    // An invalid index is ignored.
    model()->pauseAt(QModelIndex());
    QCOMPARE(paused.count(), 1);

    // Continuing queues the item again and puts its priority back to its row (1 here), whatever it
    // was before.
    item->setPriority(9);
    model()->continueAt(model()->index(1, 0));
    QCOMPARE(item->status(), ItemDC::eQUEUED);
    QCOMPARE(item->priority(), 1);
    QCOMPARE(continued.count(), 1);
    QCOMPARE(continued.first().at(1).value<DownloadType::Type>(), DownloadType::RemoteUrl);

    // Re-queuing row A, which is already queued, still sends a pause signal and leaves it queued.
    model()->requeueItem(rowItem(0));
    QCOMPARE(paused.count(), 2);
    QCOMPARE(rowItem(0)->status(), ItemDC::eQUEUED);
}

void TestDownloadCollectionModel::downloadedTorrentFileKeepsItsItem()
{
    // A failed or finished download of a torrent file keeps its item until a torrent replaces
    // it: nothing is lost when the torrent cannot be added.
    resetList(QStringLiteral("AB"));
    // The report is a full copy of the row, so the slot sees every field and not just the changed
    // one.
    ItemDC report = *rowItem(0);
    report.setDownloadedFileName(QStringLiteral("/tmp/x/some.torrent"));
    report.setStatus(ItemDC::eFINISHED);
    // A finished download whose file is a .torrent keeps its row, and stores the status and the
    // file name.
    model()->on_ItemDCchange(report);
    QCOMPARE(order(), QStringLiteral("AB"));
    QCOMPARE(rowItem(0)->status(), ItemDC::eFINISHED);
    QCOMPARE(rowItem(0)->downloadedFileName(), QStringLiteral("/tmp/x/some.torrent"));

    // A failed one keeps its row as well.
    report = *rowItem(1);
    report.setDownloadedFileName(QStringLiteral("/tmp/x/other.torrent"));
    report.setStatus(ItemDC::eERROR);
    report.setErrorCode(2);
    model()->on_ItemDCchange(report);
    QCOMPARE(order(), QStringLiteral("AB"));
    QCOMPARE(rowItem(1)->status(), ItemDC::eERROR);

    report = *rowItem(0);
    report.setDownloadedFileName(QStringLiteral("/tmp/x/some.iso"));
    report.setActualURL(QStringLiteral("https://www.mirror.net/some.iso"));
    report.setSize(10);
    report.setErrorCode(4);
    report.setStatus(ItemDC::eERROR);
    model()->on_ItemDCchange(report);
    QCOMPARE(rowItem(0)->source(), QStringLiteral("mirror.net"));
    QCOMPARE(rowItem(0)->status(), ItemDC::eERROR);
    QCOMPARE(rowItem(0)->errorCode(), 4);
    // With code 4 and no description, the tooltip is just the table's text, with no second line.
    QCOMPARE(model()->index(0, 2).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Invalid content"));
}

// The task model is a second singleton that reads and updates the same rows by id.
void TestDownloadCollectionModel::downloadTasksReachTheModel()
{
    resetList(QStringLiteral("AB"));
    download::DownloadTaskModel* tasks = download::DownloadTaskModel::instance();
    QVERIFY(tasks);
    QCOMPARE(tasks->itemById(rowItem(1)->id()).initialURL(), QStringLiteral("http://host/B"));
    // Its retry wait agrees with errorRetryWait for the same code.
    QCOMPARE(tasks->retryWaitSeconds(2), 10);
    ItemDC report;
    report.setId(rowItem(1)->id());
    report.setStatus(ItemDC::eDOWNLOADING);
    // A status report sent to the task model ends up on the collection model's row.
    tasks->on_statusChange(report);
    QCOMPARE(rowItem(1)->status(), ItemDC::eDOWNLOADING);
}

namespace {

// This is the stored list file inside the data folder. Its location depends on what dataDirectory
// returns when called.
QString listPath()
{
    return utilities::dataDirectory() + ModelStateFile::fileName();
}

} // namespace

// Each value is one kind of change that must reach the stored list by itself.
enum class Change
{
    Finish,
    Failure,
    Pause,
    SeedingTorrent,
    StorageMove,
    Reorder,
    Removal,
};
// This lets Change values go into a QTest data column.
Q_DECLARE_METATYPE(Change)

void TestDownloadCollectionModel::changesARestartMustSeeAreStored_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("a download finishes") << Change::Finish;
    QTest::newRow("a download fails") << Change::Failure;
    QTest::newRow("a download is paused") << Change::Pause;
    QTest::newRow("a torrent is complete") << Change::SeedingTorrent;
    QTest::newRow("a torrent's storage moved") << Change::StorageMove;
    QTest::newRow("rows are moved") << Change::Reorder;
    QTest::newRow("a download is removed") << Change::Removal;
}

// Each change reaches the disk by itself, within a few seconds, with nobody asking for a save.
void TestDownloadCollectionModel::changesARestartMustSeeAreStored()
{
    // Row B is made downloading before each change, so that pausing, finishing and failing all
    // start from an active download.
    QFETCH(Change, change);
    resetList(QStringLiteral("ABC"));
    TreeItem* item = rowItem(1);
    item->setStatus(ItemDC::eDOWNLOADING);
    // Only the torrent cases need a torrent type and an old save path to change from.
    if (change == Change::SeedingTorrent || change == Change::StorageMove) {
        item->setDownloadType(DownloadType::TorrentFile);
        item->setTorrentSavePath(QStringLiteral("/data/old"));
    }
    // Saves asked for before are made now, and nothing is left to store.
    QCoreApplication::sendPostedEvents();
    // Flushing the posted saves and then saving at once means the spy below only sees the save
    // caused by the change.
    model()->saveToFile();
    QSignalSpy stored(model(), &DownloadCollectionModel::listStored);

    // The report starts as a full copy of B, and each case changes only what it needs.
    ItemDC report = *item;
    switch (change) {
    case Change::Finish:
        report.setStatus(ItemDC::eFINISHED);
        report.setSize(4096);
        report.setSizeCurrDownl(4096);
        model()->on_ItemDCchange(report);
        break;
    case Change::Failure:
        report.setStatus(ItemDC::eERROR);
        report.setErrorCode(3);
        report.setErrorDescription(QStringLiteral("HTTP status: 404"));
        model()->on_ItemDCchange(report);
        break;
    case Change::Pause:
        model()->pauseItem(item);
        break;
    case Change::SeedingTorrent:
        report.setStatus(ItemDC::eSEEDING);
        model()->on_statusChange(report);
        break;
    case Change::StorageMove:
        report.setTorrentSavePath(QStringLiteral("/data/new"));
        model()->on_torrentMoved(report);
        break;
    case Change::Reorder:
        model()->moveItems({model()->index(1, 0)}, 1);
        break;
    case Change::Removal:
        model()->removeItemById(item->id(), 0);
        break;
    }

    // The wait succeeds only if a listStored signal arrives within five seconds, with no save
    // asked for by the test.
    QVERIFY(stored.wait(5000));
    const ModelStateFile::LoadResult loaded = ModelStateFile::load(listPath());
    // The file must have been read to its end, not cut short by a save still being written.
    QVERIFY(loaded.complete);
    const TreeItem* list = loaded.root.get();
    // B is found by its link, because the Reorder and Removal cases change the rows.
    const auto storedB = [list]() -> const TreeItem* {
        for (int row = 0; row < list->childCount(); ++row) {
            if (list->child(row)->initialURL() == QLatin1String("http://host/B")) {
                return list->child(row);
            }
        }
        return nullptr;
    };
    switch (change) {
    case Change::Finish:
        QCOMPARE(storedB()->status(), ItemDC::eFINISHED);
        QCOMPARE(storedB()->sizeCurrDownl(), qint64(4096));
        break;
    case Change::Failure:
        QCOMPARE(storedB()->status(), ItemDC::eERROR);
        QCOMPARE(storedB()->errorDescription(), QStringLiteral("HTTP status: 404"));
        break;
    case Change::Pause:
        QCOMPARE(storedB()->status(), ItemDC::ePAUSED);
        break;
    case Change::SeedingTorrent:
        QCOMPARE(storedB()->status(), ItemDC::eSEEDING);
        break;
    case Change::StorageMove:
        QCOMPARE(storedB()->torrentSavePath(), QStringLiteral("/data/new"));
        break;
    case Change::Reorder:
        // Moving B down one place puts it at row 2.
        QCOMPARE(list->child(2)->initialURL(), QStringLiteral("http://host/B"));
        break;
    case Change::Removal:
        // After the removal the file holds A and C only.
        QCOMPARE(list->childCount(), 2);
        QVERIFY(!storedB());
        break;
    }
}

// Pause All on a long list: the saves asked for by each pause are one, made after the last.
void TestDownloadCollectionModel::aBurstOfChangesIsStoredByOneSave()
{
    const int rows = 2000;
    // All 2000 rows share one link. Only their statuses are checked, so the names do not need to
    // differ.
    resetList(QString(rows, QLatin1Char('x')));
    model()->saveToFile();
    QSignalSpy stored(model(), &DownloadCollectionModel::listStored);
    QSignalSpy active(model(), &DownloadCollectionModel::activeDownloadsNumberChanged);
    for (int row = 0; row < rows; ++row) {
        // Each pause asks for a save, but the saves are merged into one that runs after the loop.
        model()->pauseItem(rowItem(row));
    }
    // The counts below are taken right after the first save arrives.
    QVERIFY(stored.wait(5000));
    const ModelStateFile::LoadResult loaded = ModelStateFile::load(listPath());
    QCOMPARE(loaded.root->childCount(), rows);
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(loaded.root->child(row)->status(), ItemDC::ePAUSED);
    }
    // The active-download count is recomputed once for the whole burst, not once for each row.
    QCOMPARE(active.count(), 1); // and one count of the active downloads
    QCOMPARE(stored.count(), 1);
}

namespace {

// Returns the raw bytes of the stored list, or an empty array when the file cannot be opened.
QByteArray storedList()
{
    QFile file(utilities::dataDirectory() + ModelStateFile::fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The error boxes on screen, and the text of the last one.
int visibleMessages(QString* text = nullptr)
{
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only visible QMessageBox windows are counted. Hidden ones and other top-level widgets
        // are skipped.
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            ++boxes;
            if (text) {
                *text = box->text();
            }
        }
    }
    return boxes;
}

void answerMessage()
{
    // Waits for a modal box, accepts it, then waits until no top-level widget remains. This
    // assumes the box was the only one open.
    QTRY_VERIFY(QApplication::activeModalWidget());
    qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->accept();
    QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0); // the answered box is gone
}

} // namespace

// The probe's result fixes the state of the volume. A 4 MiB or 1 KiB figure counts as short of
// space, while 1 << 40 does not.
void TestDownloadCollectionModel::diskSpaceMessageIsShownOncePerChangeAndTheListIsStillSaved()
{
    resetList(QStringLiteral("AB"));
    // This first save runs with no probe set, so it writes AB and shows no box.
    model()->saveToFile();
    QVERIFY(model()->lastSaveSucceeded());
    QVERIFY(storedList().contains("http://host/B"));
    QVERIFY(!storedList().contains("http://host/D"));

    // The last field of the state is the location named in the message.
    model()->setStorageProbe([](const QString&) {
        return DownloadCollectionModel::StorageState{true, false, 4 * 1024 * 1024,
                                                     QStringLiteral("/data")};
    });
    resetList(QStringLiteral("ABCD"));
    model()->saveToFile();
    QSignalSpy stored(model(), &DownloadCollectionModel::listStored);
    // This direct save plus two queued ones must together leave only one box on screen.
    model()->saveToFileQueued();
    model()->saveToFileQueued();
    QVERIFY(stored.wait());
    QTRY_VERIFY(QApplication::activeModalWidget());
    QCoreApplication::processEvents();
    QString text;
    QCOMPARE(visibleMessages(&text), 1);
    // The message names the location from the probe and says the data cannot be saved.
    QCOMPARE(text, QStringLiteral("Not enough space on disk '/data:'\nCannot save data!"));
    // The warning does not cost the downloads added since the last save.
    QVERIFY(model()->lastSaveSucceeded());
    QVERIFY(storedList().contains("http://host/D"));
    answerMessage();

    // A read-only volume is warned about the same way.
    model()->setStorageProbe([](const QString&) {
        // The second field set to true marks the volume read-only, even with plenty of space.
        return DownloadCollectionModel::StorageState{true, true, qint64(1) << 40, QString()};
    });
    model()->saveToFile();
    // The read-only volume gets its box at once.
    answerMessage();
    // Once closed, the box stays away while the volume stays as it is.
    model()->saveToFile();
    model()->saveToFileQueued();
    QVERIFY(stored.wait());
    QCoreApplication::processEvents();
    // A volume that stays in the same state is not warned about again, neither by direct saves nor
    // by queued ones.
    QCOMPARE(visibleMessages(), 0);
    // A volume with enough space and write access saves with no box.
    model()->setStorageProbe([](const QString&) {
        return DownloadCollectionModel::StorageState{true, false, qint64(1) << 40, QString()};
    });
    model()->saveToFile();
    QVERIFY(model()->lastSaveSucceeded());
    QCOMPARE(visibleMessages(), 0);
    // Short of space again after it was fine: said again.
    model()->setStorageProbe([](const QString&) {
        // After a good state, a shortage counts as a new change and the box comes back.
        return DownloadCollectionModel::StorageState{true, false, 1024, QStringLiteral("/data")};
    });
    model()->saveToFileQueued();
    QVERIFY(stored.wait());
    QTRY_COMPARE(visibleMessages(), 1);
    answerMessage();
    // A good probe is left in place, so later saves show no box.
    model()->setStorageProbe([](const QString&) {
        return DownloadCollectionModel::StorageState{true, false, qint64(1) << 40, QString()};
    });
    model()->saveToFile();
}

void TestDownloadCollectionModel::unwritableListIsReportedOnce()
{
    // Root ignores permission bits: a data folder below a regular file cannot be written.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The blocker is a plain file inside the current data home, so nothing can be created below
    // it.
    const QString blocker = QString::fromLocal8Bit(dataHome) + QStringLiteral("/plainfile");
    QFile plain(blocker);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The data home now points at the file, so the data folder path runs through it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    // The path is taken after the change, so it names the blocked location that the message must
    // show.
    const QString path = utilities::dataDirectory() + ModelStateFile::fileName();
    resetList(QStringLiteral("AB"));
    model()->saveToFile();
    QVERIFY(!model()->lastSaveSucceeded());
    QTRY_VERIFY(QApplication::activeModalWidget());
    QString text;
    QCOMPARE(visibleMessages(&text), 1);
    // Only the start of the text is compared. Anything after the path is free.
    QVERIFY2(text.startsWith(QStringLiteral("The download list cannot be saved to\n") + path),
             qPrintable(text));
    answerMessage();
    // Once is enough: the following failures of this run stay in the log.
    model()->saveToFile();
    QVERIFY(!model()->lastSaveSucceeded());
    QCoreApplication::processEvents();
    // A second failure in the same run shows no box.
    QCOMPARE(visibleMessages(), 0);

    // Writable again, the list is saved; a later failure is reported anew.
    qputenv("XDG_DATA_HOME", dataHome);
    model()->saveToFile();
    // A successful save resets the report, so the next failure shows a box again.
    QVERIFY(model()->lastSaveSucceeded());
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    model()->saveToFile();
    QTRY_COMPARE(visibleMessages(), 1);
    answerMessage();
    // The environment is restored and the blocker removed, so the data folder is usable again.
    qputenv("XDG_DATA_HOME", dataHome);
    QVERIFY(plain.remove());
}

DRAVIK_TEST_MAIN(TestDownloadCollectionModel)

#include "tst_downloadcollectionmodel.moc"
