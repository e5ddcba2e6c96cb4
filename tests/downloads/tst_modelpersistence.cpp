// The stored download list: round trip through the model, the choice among the list and its
// backups, crashes in the middle of saves, failed writes and unreadable files, and saves made on
// the model's save thread.
//
// The same executable doubles as the child process of the crash and write-failure cases
// ("--child-..." as first argument): the child inherits the test's private folders.
#include "common/download/linkcredentials.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/modelstatefile.h"
#include "downloads/modelstatesaver.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using dravik_test::readFile;

namespace {

const int kCrashItems = 200;

QString listPath()
{
    return utilities::dataDirectory() + ModelStateFile::fileName();
}

// A list of `count` plain downloads that all carry the generation number, so a torn list shows.
std::unique_ptr<TreeItem> generationList(int count, int generation)
{
    auto root = std::make_unique<TreeItem>();
    for (int i = 0; i < count; ++i) {
        auto* item = new TreeItem(QStringLiteral("http://example.com/%1").arg(i), root.get());
        item->setDownloadedFileName(QStringLiteral("/tmp/g%1-%2").arg(generation).arg(i));
        item->setSize(generation);
        item->setDownloadType(DownloadType::RemoteUrl);
        root->appendChild(item);
    }
    return root;
}

// Gives the model a large list of `generation` and queues its save; true once that save has
// begun, which is when the list on disk is renamed to its backup.
bool beginBackgroundSave(DownloadCollectionModel* model, int generation)
{
    model->setRootItem(generationList(20000, generation).release());
    model->saveToFileQueued();
    QElapsedTimer waited;
    waited.start();
    while (ModelStateFile::backups(listPath()).isEmpty()) {
        if (waited.elapsed() >= 10000) {
            return false;
        }
        QCoreApplication::processEvents();
    }
    return true;
}

bool writeList(const QString& path, std::unique_ptr<TreeItem> root, const QString& state)
{
    StoredModelState holder;
    holder.setRootItem(root.release());
    holder.setTorrentSessionState(state);
    return ModelStateFile::save(&holder, path);
}

// The generation a loaded list carries, or -1 when its items disagree or any is missing.
int generationOf(const TreeItem& root, int count)
{
    if (root.childCount() != count) {
        return -1;
    }
    const qint64 generation = root.child(0)->size();
    for (int i = 0; i < count; ++i) {
        const TreeItem* item = root.child(i);
        if (item->size() != generation ||
            item->downloadedFileName() != QStringLiteral("/tmp/g%1-%2").arg(generation).arg(i)) {
            return -1;
        }
    }
    return int(generation);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList filesInDataFolder()
{
    QStringList names = QDir(utilities::dataDirectory()).entryList(QDir::Files);
    names.sort();
    return names;
}

void clearDataFolder()
{
    QDir folder(utilities::dataDirectory());
    const QStringList names = folder.entryList(QDir::Files);
    for (const QString& name : names) {
        folder.remove(name);
    }
}

// ---- child processes ----

// Saves the list again and again through the model, one generation after the other, telling
// the parent after each save that completed.
int childSaveLoop()
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    for (int generation = 1;; ++generation) {
        model->setRootItem(generationList(kCrashItems, generation).release());
        model->setTorrentSessionState(QString::number(generation));
        model->saveToFile();
        if (!model->lastSaveSucceeded()) {
            return 3;
        }
        std::printf("saved %d\n", generation);
        std::fflush(stdout);
    }
}

// Saves a list larger than the process may write; prints whether the save claimed success.
int childLimitedSave()
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(generationList(2000, 99).release());
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    model->saveToFile();
    std::printf(model->lastSaveSucceeded() ? "claimed success\n" : "failed\n");
    return 0;
}

// Builds the model over whatever is stored, reports the message it shows and what it holds.
int childLoadAndReport()
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
            QCoreApplication::quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(3000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    std::printf("items %d\nmessage %s\n", model->rowCount(), qPrintable(shown.simplified()));
    return 0;
}

int childMain(int argc, char** argv)
{
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    const QByteArray mode = argv[1];
    if (mode == "--child-save-loop") {
        return childSaveLoop();
    }
    if (mode == "--child-limited-save") {
        return childLimitedSave();
    }
    if (mode == "--child-load-and-report") {
        return childLoadAndReport();
    }
    return 2;
}

QString runChild(const QString& mode)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {mode});
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("timeout");
    }
    return QString::fromUtf8(child.readAllStandardOutput());
}

} // namespace

class TestModelPersistence : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearDataFolder(); }

    void roundTripThroughTheModel();
    void choiceAmongCopies_data();
    void choiceAmongCopies();
    void unreadableListIsKeptAsideWithWhatCouldBeRead_data();
    void unreadableListIsKeptAsideWithWhatCouldBeRead();
    void damagedListIsReportedToTheUser();
    void keptCopiesDoNotPileUp();
    void listIsReadableByTheUserOnly();
    void killedInTheMiddleOfSavesAlwaysLeavesTheWholeList();
    void failedWriteLeavesThePreviousFile();
    void unwritableFolderFailsTheSave();
    void backgroundSaveWritesWhatADirectOneWrites();
    void backgroundSaveLeavesTheGuiThreadOnlyTheCopy();
    void changeDuringABackgroundSaveIsStoredByTheNext();
    void whenStoredAnswersOnceTheChangeIsOnDisk_data();
    void whenStoredAnswersOnceTheChangeIsOnDisk();
    void directSaveWaitsForTheSaveInProgress();
};

// Runs first: the model is built here, over a list written beforehand.
void TestModelPersistence::roundTripThroughTheModel()
{
    auto root = std::make_unique<TreeItem>();
    auto* plain = new TreeItem(QStringLiteral("http://www.пример.рф/файл.zip"), root.get());
    plain->setStatus(ItemDC::eDOWNLOADING);
    plain->setDownloadType(DownloadType::RemoteUrl);
    plain->setDownloadedFileName(QStringLiteral("/home/u/Загрузки/файл 😀.zip"));
    plain->setErrorDescription(QStringLiteral("bad\x01"
                                              "char"));
    plain->setSize(5000000000LL);
    plain->setSizeCurrDownl(1234);
    plain->setFruitlessAttempts(2); // two busy answers in a row before the program stopped
    root->appendChild(plain);
    auto* torrent = new TreeItem(QStringLiteral("magnet:?xt=urn:btih:abc"), root.get());
    torrent->setStatus(ItemDC::eSTALLED);
    torrent->setDownloadType(DownloadType::TorrentFile);
    torrent->setTorrentFilesPriorities({"0", "7", "2"});
    torrent->setHash(QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
    torrent->setTorrentSavePath(QStringLiteral("/srv/données"));
    root->appendChild(torrent);
    // Written by an earlier version, with the password inside the link.
    auto* paused = new TreeItem(QStringLiteral("http://bob:pa55@example.com/p"), root.get());
    paused->setActualURL(QStringLiteral("http://bob:pa55@example.com/p2"));
    paused->setStatus(ItemDC::ePAUSED);
    root->appendChild(paused);
    QVERIFY(writeList(listPath(), std::move(root), QStringLiteral("c2Vzc2lvbg==")));

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->torrentSessionState(), QStringLiteral("c2Vzc2lvbg=="));
    auto* root2 = static_cast<TreeItem*>(model->rootItem());
    QCOMPARE(root2->status(), ItemDC::eUNKNOWN);
    const TreeItem* first = root2->child(0);
    QCOMPARE(first->initialURL(), QStringLiteral("http://www.пример.рф/файл.zip"));
    QCOMPARE(first->downloadedFileName(), QStringLiteral("/home/u/Загрузки/файл 😀.zip"));
    QCOMPARE(first->errorDescription(), QStringLiteral("bad\uFFFDchar"));
    QCOMPARE(first->status(), ItemDC::eQUEUED); // was downloading
    QCOMPARE(first->size(), 5000000000LL);
    QCOMPARE(first->sizeCurrDownl(), 1234LL);
    QCOMPARE(first->fruitlessAttempts(), 2);
    QVERIFY(!first->statusTime().isValid());
    const TreeItem* second = root2->child(1);
    QCOMPARE(second->status(), ItemDC::eQUEUED); // was stalled
    QCOMPARE(second->torrentFilesPriorities(), QStringList({"0", "7", "2"}));
    QCOMPARE(second->hash(), QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
    QCOMPARE(second->torrentSavePath(), QStringLiteral("/srv/données"));
    QCOMPARE(second->downloadType(), DownloadType::TorrentFile);
    QCOMPARE(root2->child(2)->status(), ItemDC::ePAUSED);
    QCOMPARE(root2->child(2)->initialURL(), QStringLiteral("http://example.com/p"));
    QCOMPARE(root2->child(2)->actualURL(), QStringLiteral("http://example.com/p2"));
    QCOMPARE(download::LinkCredentials::withCredentials(root2->child(2)->initialURL()).password(),
             QStringLiteral("pa55"));
    QCOMPARE(first->priority(), 0);
    QCOMPARE(root2->child(2)->priority(), 2);

    // And back out through the model's own save.
    model->setTorrentSessionState(QStringLiteral("bmV3"));
    model->saveToFile();
    QVERIFY(model->lastSaveSucceeded());
    QCOMPARE(filesInDataFolder(), QStringList{ModelStateFile::fileName()});
    const QByteArray written = readFile(listPath());
    QVERIFY(written.contains("<model "));
    QVERIFY(written.contains("className=\"DownloadCollectionModel\""));
    QVERIFY(written.contains("status=\"eQUEUED\""));
    QVERIFY(!written.contains("pa55"));
    ModelStateFile::LoadResult loaded = ModelStateFile::load(listPath());
    QVERIFY(loaded.complete);
    QCOMPARE(loaded.torrentSessionState, QStringLiteral("bmV3"));
    QCOMPARE(loaded.root->childCount(), 3);
    QCOMPARE(loaded.root->child(0)->downloadedFileName(), first->downloadedFileName());
    QCOMPARE(loaded.root->child(0)->fruitlessAttempts(), 2);
    QCOMPARE(loaded.root->child(1)->torrentFilesPriorities(), QStringList({"0", "7", "2"}));
}

// Each copy: "" absent, "g<N>" a complete list of generation N, "bad" truncated.
void TestModelPersistence::choiceAmongCopies_data()
{
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("oneDash");
    QTest::addColumn<QString>("twoDashes");
    QTest::addColumn<int>("expectedGeneration");
    QTest::addColumn<int>("expectedKeptAside");

    QTest::newRow("main only") << "g1"
                               << ""
                               << "" << 1 << 0;
    // A complete list is newer than any backup beside it (the save had finished writing).
    QTest::newRow("complete main beats stale backup") << "g2"
                                                      << "g1"
                                                      << "" << 2 << 0;
    QTest::newRow("complete main beats two backups") << "g3"
                                                     << "g1"
                                                     << "g2" << 3 << 0;
    // Interrupted while writing: the backup is the last complete list, and the half-written
    // list it explains is removed.
    QTest::newRow("truncated main, backup") << "bad"
                                            << "g1"
                                            << "" << 1 << 0;
    QTest::newRow("empty main, backup") << "empty"
                                        << "g1"
                                        << "" << 1 << 0;
    // Damage no save of ours leaves is kept for the user.
    QTest::newRow("garbled main, backup") << "garbled"
                                          << "g1"
                                          << "" << 1 << 1;
    QTest::newRow("missing main, backup") << ""
                                          << "g1"
                                          << "" << 1 << 0;
    QTest::newRow("newest backup first") << "bad"
                                         << "g1"
                                         << "g2" << 2 << 0;
    QTest::newRow("missing main, two backups") << ""
                                               << "g1"
                                               << "g2" << 2 << 0;
    QTest::newRow("newest backup unreadable") << "bad"
                                              << "g1"
                                              << "bad" << 1 << 1;
    QTest::newRow("nothing stored") << ""
                                    << ""
                                    << "" << 0 << 0;
}

void TestModelPersistence::choiceAmongCopies()
{
    QFETCH(QString, main);
    QFETCH(QString, oneDash);
    QFETCH(QString, twoDashes);
    QFETCH(int, expectedGeneration);
    QFETCH(int, expectedKeptAside);

    const QString path = listPath();
    QVERIFY(writeList(path, generationList(5, 7), QString()));
    const QByteArray complete = readFile(path);
    const auto place = [&](const QString& what, const QString& target) {
        if (what.isEmpty()) {
            return;
        }
        if (what == QLatin1String("bad")) {
            writeBytes(target, complete.left(complete.size() / 2));
            return;
        }
        if (what == QLatin1String("empty")) {
            writeBytes(target, QByteArray());
            return;
        }
        if (what == QLatin1String("garbled")) {
            QByteArray bytes = complete;
            writeBytes(target, bytes.insert(bytes.indexOf("<childItems") + 1, "<<"));
            return;
        }
        QVERIFY(writeList(path, generationList(5, what.mid(1).toInt()), QString()));
        if (target != path) {
            QVERIFY(QFile::rename(path, target));
        }
    };
    QFile::remove(path);
    place(oneDash, path + "-");
    place(twoDashes, path + "--");
    place(main, path);

    ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
    if (expectedGeneration == 0) {
        QVERIFY(!loaded.root);
        QVERIFY(!loaded.complete);
        QVERIFY(!loaded.damaged);
        return;
    }
    QVERIFY(loaded.complete);
    QCOMPARE(generationOf(*loaded.root, 5), expectedGeneration);
    QCOMPARE(loaded.keptAside.size(), expectedKeptAside);
    // What was read is the list now, every backup is gone, and unreadable copies are kept.
    StoredModelState check;
    ModelStateFile::LoadResult again = ModelStateFile::load(path);
    QVERIFY(again.complete);
    QCOMPARE(generationOf(*again.root, 5), expectedGeneration);
    QVERIFY(ModelStateFile::backups(path).isEmpty());
    int corrupt = 0;
    for (const QString& name : filesInDataFolder()) {
        corrupt += name.contains(QLatin1String(".corrupt-")) ? 1 : 0;
    }
    QCOMPARE(corrupt, expectedKeptAside);
}

void TestModelPersistence::unreadableListIsKeptAsideWithWhatCouldBeRead_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<int>("recovered");

    QTest::newRow("truncated after the third item") << QByteArray("truncate:3") << 3;
    QTest::newRow("unknown class in the middle") << QByteArray("class:2") << 4;
    QTest::newRow("syntax error in the fourth item") << QByteArray("syntax:3") << 3;
    QTest::newRow("not XML at all") << QByteArray("garbage") << 0;
}

void TestModelPersistence::unreadableListIsKeptAsideWithWhatCouldBeRead()
{
    QFETCH(QByteArray, damage);
    QFETCH(int, recovered);

    const QString path = listPath();
    QVERIFY(writeList(path, generationList(5, 4), QStringLiteral("state")));
    QByteArray bytes = readFile(path);
    // Offsets of the items' elements.
    QList<int> items;
    for (int at = bytes.indexOf("<childItems"); at >= 0;
         at = bytes.indexOf("<childItems", at + 1)) {
        items << at;
    }
    QCOMPARE(items.size(), 5);
    const QList<QByteArray> parts = damage.split(':');
    if (parts[0] == "truncate") {
        bytes = bytes.left(items[parts[1].toInt()] + 20);
    } else if (parts[0] == "class") {
        const int at = bytes.indexOf("className=\"TreeItem\"", items[parts[1].toInt()]);
        bytes.replace(at, 20, "className=\"Gone\"");
    } else if (parts[0] == "syntax") {
        bytes.insert(items[parts[1].toInt()] + 1, "<<");
    } else {
        bytes = "this is no list";
    }
    writeBytes(path, bytes);

    ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
    QVERIFY(!loaded.complete);
    QVERIFY(loaded.damaged);
    QCOMPARE(loaded.recoveredItems, recovered);
    if (recovered > 0) {
        QCOMPARE(loaded.root->child(0)->downloadedFileName(), QStringLiteral("/tmp/g4-0"));
        QCOMPARE(loaded.torrentSessionState, QStringLiteral("state"));
    }
    // The damaged file is kept, byte for byte, and nothing is left under the list's name.
    QCOMPARE(loaded.keptAside.size(), 1);
    QVERIFY(loaded.keptAside.first().contains(QLatin1String("modelState.xml.corrupt-")));
    QCOMPARE(readFile(loaded.keptAside.first()), bytes);
    QVERIFY(!QFile::exists(path));
}

void TestModelPersistence::damagedListIsReportedToTheUser()
{
    const QString path = listPath();
    QVERIFY(writeList(path, generationList(4, 1), QString()));
    const QByteArray bytes = readFile(path);
    writeBytes(path, bytes.left(bytes.lastIndexOf("<childItems")));

    const QString report = runChild(QStringLiteral("--child-load-and-report"));
    QVERIFY2(report.contains(QLatin1String("items 3\n")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("message The download list could not be read "
                                           "completely; 3 downloads were recovered.")),
             qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("modelState.xml.corrupt-")), qPrintable(report));
}

void TestModelPersistence::keptCopiesDoNotPileUp()
{
    const QString path = listPath();
    for (int round = 0; round < 8; ++round) {
        writeBytes(path, "this is no list");
        ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
        QCOMPARE(loaded.keptAside.size(), 1);
        QVERIFY(QFile::exists(loaded.keptAside.first())); // the newest copy is always kept
    }
    int corrupt = 0;
    for (const QString& name : filesInDataFolder()) {
        corrupt += name.contains(QLatin1String(".corrupt-")) ? 1 : 0;
    }
    QCOMPARE(corrupt, 5);
}

void TestModelPersistence::listIsReadableByTheUserOnly()
{
    const QString path = listPath();
    writeBytes(path, "old");
    QVERIFY(QFile::setPermissions(path,
                                  QFile::permissions(path) | QFile::ReadOther | QFile::ReadGroup));
    ::umask(022);
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->saveToFile();
    QVERIFY(model->lastSaveSucceeded());
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TestModelPersistence::killedInTheMiddleOfSavesAlwaysLeavesTheWholeList()
{
    const QString path = listPath();
    int lastReported = 0;
    int interrupted = 0;
    int halfWritten = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-save-loop")});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForReadyRead(20000), "the child never saved");
        // Somewhere in the middle of one of the following saves.
        QThread::usleep(QRandomGenerator::global()->bounded(0, 25000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        int confirmed = 0;
        for (const QByteArray& line : lines) {
            if (line.startsWith("saved ")) {
                confirmed = line.mid(6).toInt();
            }
        }
        QVERIFY(confirmed > 0);

        if (!ModelStateFile::backups(path).isEmpty()) {
            ++interrupted; // killed between taking the backup and dropping it
            if (QFileInfo::exists(path)) {
                ++halfWritten; // and while the new list was being written
            }
        }
        ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
        QVERIFY2(loaded.complete, qPrintable(QStringLiteral("round %1").arg(round)));
        // An interrupted save of our own is no damage: nothing is kept aside, nothing piles up.
        QVERIFY2(loaded.keptAside.isEmpty(), qPrintable(loaded.keptAside.join(' ')));
        QCOMPARE(filesInDataFolder(), QStringList{ModelStateFile::fileName()});
        const int generation = generationOf(*loaded.root, kCrashItems);
        QVERIFY2(generation > 0, qPrintable(QStringLiteral("torn list in round %1").arg(round)));
        // Never older than the last save the child saw complete.
        QVERIFY2(
            generation >= confirmed,
            qPrintable(
                QStringLiteral("round %1: %2 < %3").arg(round).arg(generation).arg(confirmed)));
        QVERIFY(generation <= confirmed + 1);
        QCOMPARE(loaded.torrentSessionState, QString::number(generation));
        lastReported = generation;
    }
    QVERIFY(lastReported > 0);
    qInfo("%d of 200 kills hit a save in progress, %d of them while writing the list", interrupted,
          halfWritten);
    // The child does nothing but save, so most kills land inside a save, and many of those
    // while the new list is half written; fewer would prove little.
    QVERIFY2(interrupted >= 100, qPrintable(QString::number(interrupted)));
    QVERIFY2(halfWritten >= 50, qPrintable(QString::number(halfWritten)));
}

void TestModelPersistence::failedWriteLeavesThePreviousFile()
{
    const QString path = listPath();
    QVERIFY(writeList(path, generationList(3, 5), QStringLiteral("before")));
    const QByteArray before = readFile(path);

    const QString output = runChild(QStringLiteral("--child-limited-save"));
    QCOMPARE(output, QStringLiteral("failed\n"));
    QCOMPARE(readFile(path), before);
    QCOMPARE(filesInDataFolder(), QStringList{ModelStateFile::fileName()});

    // With no list before, a failed write leaves none behind (nothing half-written to read).
    QFile::remove(path);
    QCOMPARE(runChild(QStringLiteral("--child-limited-save")), QStringLiteral("failed\n"));
    QVERIFY(filesInDataFolder().isEmpty());
}

void TestModelPersistence::unwritableFolderFailsTheSave()
{
    // Root ignores permission bits: a path below a regular file cannot be created by anyone.
    const QString blocker = dravik_test::TestEnvironment::root() + QStringLiteral("/plainfile");
    writeBytes(blocker, "x");
    StoredModelState holder;
    holder.setRootItem(generationList(1, 1).release());
    QVERIFY(!ModelStateFile::save(&holder, blocker + QStringLiteral("/modelState.xml")));
    QVERIFY(!ModelStateFile::save(&holder, QStringLiteral("/proc/dravik-test/modelState.xml")));
}

// The copy a background save writes holds every stored property, and names the model's class.
void TestModelPersistence::backgroundSaveWritesWhatADirectOneWrites()
{
    auto root = generationList(3, 8);
    TreeItem* torrent = root->child(1);
    torrent->setDownloadType(DownloadType::TorrentFile);
    torrent->setTorrentFilesPriorities({"0", "7", "2"});
    torrent->setHash(QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
    torrent->setTorrentSavePath(QStringLiteral("/srv/données"));
    torrent->setStatus(ItemDC::eSEEDING);
    root->child(2)->setStatus(ItemDC::eERROR);
    root->child(2)->setErrorDescription(QStringLiteral("HTTP status: 404"));
    root->child(2)->setActualURL(QStringLiteral("https://mirror.example.com/2"));
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(root.release());
    model->setTorrentSessionState(QStringLiteral("c3RhdGU="));
    // The objects' addresses differ from one document to the next.
    const auto withoutIds = [](QByteArray document) {
        return QString::fromUtf8(document).remove(QRegularExpression(" objectId=\"[0-9a-z]+\""));
    };

    model->saveToFile();
    const QString direct = withoutIds(readFile(listPath()));
    QSignalSpy stored(model, &DownloadCollectionModel::listStored);
    model->saveToFileQueued();
    QVERIFY(stored.wait());
    QVERIFY(model->lastSaveSucceeded());
    const QString background = withoutIds(readFile(listPath()));
    QCOMPARE(background, direct);
    QVERIFY(background.contains(
        QStringLiteral("<model className=\"DownloadCollectionModel\" torrentSessionState=")));
    QVERIFY(background.contains(QStringLiteral("torrentSavePath=\"/srv/données\"")));
    QCOMPARE(filesInDataFolder(), QStringList{ModelStateFile::fileName()});
}

// A background save measures the free space and writes on its own thread, and hands the copy back
// to the GUI thread, whose objects its items are, to be destroyed there.
void TestModelPersistence::backgroundSaveLeavesTheGuiThreadOnlyTheCopy()
{
    StoredModelState list;
    list.setRootItem(generationList(3, 7).release());
    QThread* const gui = QThread::currentThread();
    QThread* copiedOn = nullptr;
    QList<QThread*> destroyedOn;
    ModelStateSaver saver(&list, [&]() -> std::unique_ptr<QObject> {
        copiedOn = QThread::currentThread();
        auto copy = std::make_unique<StoredModelState>();
        copy->setRootItem(static_cast<TreeItem*>(list.rootItem())->copyTree().release());
        auto* root = static_cast<TreeItem*>(copy->rootItem());
        for (QObject* object : {static_cast<QObject*>(copy.get()), static_cast<QObject*>(root),
                                static_cast<QObject*>(root->child(0))}) {
            connect(object, &QObject::destroyed,
                    [&destroyedOn] { destroyedOn << QThread::currentThread(); });
        }
        return copy;
    });
    QThread* probedOn = nullptr;
    saver.setStorageProbe([&probedOn](const QString&) {
        probedOn = QThread::currentThread();
        return ModelStateSaver::StorageState{true, false, qint64(1) << 40, QStringLiteral("/")};
    });
    QSignalSpy stored(&saver, &ModelStateSaver::listStored);
    saver.requestSave();
    QVERIFY(stored.wait());
    QCOMPARE(copiedOn, gui);
    QTRY_COMPARE(destroyedOn.size(), 3);
    QCOMPARE(destroyedOn, (QList<QThread*>{gui, gui, gui}));
    QVERIFY(probedOn && probedOn != gui);
    ModelStateFile::LoadResult loaded = ModelStateFile::load(listPath());
    QVERIFY(loaded.complete);
    QCOMPARE(generationOf(*loaded.root, 3), 7);
}

// A save that runs copied the list before the change: the change goes to disk with the save
// that follows it, unasked.
void TestModelPersistence::changeDuringABackgroundSaveIsStoredByTheNext()
{
    const QString path = listPath();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(generationList(20000, 1).release());
    model->saveToFile(); // a list to take a backup of
    QSignalSpy stored(model, &DownloadCollectionModel::listStored);
    QVERIFY2(beginBackgroundSave(model, 2), "no save began");
    model->setRootItem(generationList(5, 3).release());
    model->saveToFileQueued();
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, 10000);
    ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
    QVERIFY(loaded.complete);
    QCOMPARE(generationOf(*loaded.root, 5), 3);
}

// Whoever waits for a change to be stored is answered by a save that began after it: not by one
// that was writing the list as it was before.
void TestModelPersistence::whenStoredAnswersOnceTheChangeIsOnDisk_data()
{
    QTest::addColumn<bool>("duringASave");
    QTest::addColumn<bool>("writable");
    QTest::newRow("nothing being saved") << false << true;
    QTest::newRow("while a save writes") << true << true;
    QTest::newRow("the save fails") << false << false;
}

void TestModelPersistence::whenStoredAnswersOnceTheChangeIsOnDisk()
{
    QFETCH(bool, duringASave);
    QFETCH(bool, writable);
    const QString path = listPath();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(generationList(20000, 1).release());
    model->saveToFile();
    if (duringASave) {
        QVERIFY2(beginBackgroundSave(model, 2), "no save began");
    }
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = QString::fromLocal8Bit(dataHome) + QStringLiteral("/plainfile");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", dataHome);
        QFile::remove(blocker);
        qDeleteAll(QApplication::topLevelWidgets()); // the box that says the list is not saved
    });
    if (!writable) {
        // Root ignores permission bits: a data folder below a regular file cannot be written.
        QFile plain(blocker);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    }
    model->setRootItem(generationList(4, 3).release());
    QList<bool> answers;
    int generationOnDisk = -1;
    model->whenStored(model, [&](bool stored) {
        answers << stored;
        ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
        generationOnDisk = loaded.complete ? generationOf(*loaded.root, 4) : -1;
    });
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.first(), writable);
    if (writable) {
        QCOMPARE(generationOnDisk, 3);
    }
}

// The last save at exit waits for a save still writing on the save thread, and its list is the
// one that stays.
void TestModelPersistence::directSaveWaitsForTheSaveInProgress()
{
    const QString path = listPath();
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->setRootItem(generationList(20000, 1).release());
    model->saveToFile(); // a list to take a backup of
    QVERIFY2(beginBackgroundSave(model, 2), "no save began");
    model->setRootItem(generationList(3, 3).release());
    model->saveToFile();
    QVERIFY(model->lastSaveSucceeded());
    QVERIFY(ModelStateFile::backups(path).isEmpty());
    // What the overtaken save reports comes later, and changes nothing.
    QSignalSpy stored(model, &DownloadCollectionModel::listStored);
    QCoreApplication::processEvents();
    QCOMPARE(stored.count(), 0);
    ModelStateFile::LoadResult loaded = ModelStateFile::load(path);
    QVERIFY(loaded.complete);
    QCOMPARE(generationOf(*loaded.root, 3), 3);
    QCOMPARE(filesInDataFolder(), QStringList{ModelStateFile::fileName()});
}

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]).startsWith("--child-")) {
        return childMain(argc, argv);
    }
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    TestModelPersistence test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelpersistence.moc"
