/*
 * Tests a Qt HTTP downloader against a local test server, first through its pure helpers (file
 * naming, duplicate names, speed sampling, redirect rules, reply parsing, Retry-After) and then
 * through whole transfers. Before every test row, init builds a new server and an empty temporary
 * folder. Each transfer test sets a route on the server, builds a Transfer, calls Start or Resume
 * and waits until the recording observer reports an end. It then checks three things: what the
 * observer recorded, which files are left in the folder, and which requests the server logged. A
 * message handler collects every log line, so the login tests can check that passwords never reach
 * the log.
 */
#include "common/download/detail/filenaming.h"
#include "common/download/detail/partialfilerecord.h"
#include "common/download/detail/replychecks.h"
#include "common/download/detail/retryafter.h"
#include "common/download/detail/speedmeter.h"
#include "common/download/downloader.h"
#include "common/download/downloaderrors.h"
#include "support/httptestserver.h"
#include "support/recordingobserver.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

using dravik_test::HttpRoute;
using dravik_test::HttpTestServer;
using dravik_test::patternBytes;
using Downloader = download::Downloader<download::speed_limitable_tag, 1>;

using dravik_test::readFile;

namespace {

// One downloader with its manager, owner and observer, saving into `folder`.
struct Transfer
{
    // The downloader is handed the owner and settings at construction. The observer and save
    // folder are set afterwards, so reports from later calls reach the observer.
    explicit Transfer(const QString& folder,
                      const download::DownloaderSettings& settings = download::DownloaderSettings())
        : downloader(&owner, settings)
    {
        downloader.setObserver(&observer);
        downloader.setSaveFolder(folder);
    }

    // Members are built top to bottom and destroyed in reverse. The downloader is built last, with
    // &owner, so it is destroyed first, while the observer, the owner and the manager it was given
    // still exist.
    QNetworkAccessManager manager;
    QObject owner;
    RecordingObserver observer;
    Downloader downloader;
};

// Silence is noticed after a second.
download::DownloaderSettings quickIdleTimeout()
{
    // With a 1000 ms idle timeout, idleTimeout's failing rows end within seconds, and their error
    // text names "1 s".
    download::DownloaderSettings settings;
    settings.idleTimeoutMs = 1000;
    return settings;
}

// A failed QVERIFY or QCOMPARE here records the failure and returns from this helper only; the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

QStringList filesIn(const QString& folder)
{
    // Hidden and System are included so dot-prefixed records and non-regular entries show up as
    // well. Sorting by name keeps the lists stable for comparison.
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// A finished file with the record that stays beside it until its owner lets it go.
QStringList finishedFile(const QString& name)
{
    // For "data.bin" this gives {".data.bin.dravik", "data.bin"}. '.' sorts before letters and
    // digits, which matches the name order filesIn returns.
    return {'.' + name + ".dravik", name};
}

// Messages logged while a test runs, to prove that secrets never reach the log.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Every message is kept, debug ones included. Only non-debug messages go on to the earlier
    // handler, so debug output stays off the console but is still searched.
    capturedLog.append(message);
    if (type != QtDebugMsg && previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

class TestDownloader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void safeFileNames_data();
    void safeFileNames();
    void duplicateNames_data();
    void duplicateNames();
    void speedSamples();
    void redirectRules_data();
    void redirectRules();
    void replyJudgements();
    void retryAfterValues_data();
    void retryAfterValues();

    void downloads_data();
    void downloads();
    void failures_data();
    void failures();
    void redirectChains_data();
    void redirectChains();
    void resume_data();
    void resume();
    void resumeTouchesOnlyTheItemsFile();
    void earlyClose_data();
    void earlyClose();
    void earlyClosesBackOff();
    void changedFileIsFetchedAnew_data();
    void changedFileIsFetchedAnew();
    void serverErrorOnAResumeKeepsTheBytes_data();
    void serverErrorOnAResumeKeepsTheBytes();
    void oversizedHead_data();
    void oversizedHead();
    void idleTimeout_data();
    void idleTimeout();
    void pauseAndCancel();
    void firstBytesOnlyAtFileStart();
    void neverWritesThroughALink();
    void recordNeverTakesAnotherFilesPlace();
    void noSaveFolderWritesNothing();
    void authentication_data();
    void authentication();
    void stopDuringLoginPrompt_data();
    void stopDuringLoginPrompt();

private:
    // A plain alias of serverOwner's object, for lambdas and connect calls that need a raw
    // pointer.
    HttpTestServer* server = nullptr;
    std::unique_ptr<HttpTestServer> serverOwner;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestDownloader::init()
{
    // Replacing the unique_ptr destroys the previous row's server, so routes, redirects and
    // request logs never carry over between rows.
    serverOwner = std::make_unique<HttpTestServer>();
    server = serverOwner.get();
    QVERIFY(server->port() != 0);
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Cleared per row, so authentication searches only the messages of its own transfer.
    capturedLog.clear();
    // Installed only while no previous handler is stored. Without this check, a second install
    // would store captureMessage as its own previous handler.
    if (!previousHandler) {
        previousHandler = qInstallMessageHandler(captureMessage);
    }
}

void TestDownloader::cleanupTestCase()
{
    // Puts back the handler that was active before the first init.
    qInstallMessageHandler(previousHandler);
}

void TestDownloader::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Each long row ends at 255 UTF-8 bytes or just under. For example, 251 x plus ".zip" is 255
    // bytes.
    const QString longBase(300, QLatin1Char('x'));
    const QString accented(200, QChar(0xE9)); // two bytes each in UTF-8
    QTest::newRow("reserved characters") << "a:b?.txt"
                                         << "a_b_.txt";
    QTest::newRow("more reserved") << "a<b>c|d*e.bin"
                                   << "a_b_c_d_e.bin";
    QTest::newRow("double quotes dropped") << "say \"hi\".txt"
                                           << "say hi.txt";
    // Names that reduce to nothing ("", ".", "..", blanks around dots, a trailing separator) all
    // come back empty rather than as a placeholder.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("blank dots") << " .. "
                                << "";
    // Only the last path component survives, whether the separator is '/' or '\'. Traversal
    // through ".." therefore cannot leave the folder.
    QTest::newRow("only the last part") << "dir/sub/evil.sh"
                                        << "evil.sh";
    QTest::newRow("backslash parts") << "..\\..\\x.exe"
                                     << "x.exe";
    QTest::newRow("trailing separator") << "dir/"
                                        << "";
    // Each control character becomes its own '_': tab, newline and \x01 give three underscores.
    QTest::newRow("control characters") << QString("tab\there\n\x01.txt") << "tab_here__.txt";
    QTest::newRow("long keeps extension") << longBase + ".zip" << QString(251, 'x') + ".zip";
    // 200 é take 400 bytes. With ".txt" kept, 251 bytes remain, and cutting on whole two-byte
    // characters leaves 125 of them (250 bytes), so the result is 254 bytes, not 255.
    QTest::newRow("long multibyte") << accented + ".txt" << QString(125, QChar(0xE9)) + ".txt";
    // The extension is not protected when it is the long part: "a." plus 253 x is exactly 255
    // bytes.
    QTest::newRow("long extension is cut") << "a." + longBase << "a." + QString(253, 'x');
    // "6exe.jpg" on screen: the override reverses what follows it.
    QTest::newRow("right-to-left override") << QString::fromUtf8("\u202Egpj.exe6") << "gpj.exe6";
    // Unlike reserved characters, which become '_', the bidirectional controls are removed
    // outright, so "a…b.txt" closes up to "ab.txt".
    QTest::newRow("every bidirectional control")
        << QString::fromUtf8(
               "a\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061Cb.txt")
        << "ab.txt";
}

void TestDownloader::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString result = download::detail::safeFileName(name);
    QCOMPARE(result, expected);
    // Every row must also fit kMaxFileNameBytes in UTF-8, whatever its expected string.
    QVERIFY(result.toUtf8().size() <= download::detail::kMaxFileNameBytes);
}

void TestDownloader::duplicateNames_data()
{
    // Entries in "existing" that start with '@' are made as dangling symbolic links instead of
    // files.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << "report.tar.gz"
                          << "report.tar.gz";
    // The number goes before the whole multi-part suffix ".tar.gz", not before ".gz".
    QTest::newRow("complete suffix") << QStringList{"report.tar.gz"} << "report.tar.gz"
                                     << "report(1).tar.gz";
    QTest::newRow("next number") << QStringList{"report.tar.gz", "report(1).tar.gz"}
                                 << "report.tar.gz"
                                 << "report(2).tar.gz";
    QTest::newRow("no suffix") << QStringList{"download"} << "download"
                               << "download(1)";
    // A link to nothing still occupies its name, so the next free name is taken.
    QTest::newRow("dangling link counts") << QStringList{"@link.bin"} << "link.bin"
                                          << "link(1).bin";
    const QString longName = QString(251, 'y') + ".zip";
    // 251 y plus ".zip" is 255 bytes. Adding "(1)" costs 3, so the base is cut to 248 y and the
    // total stays at 255.
    QTest::newRow("stays short") << QStringList{longName} << longName
                                 << QString(248, 'y') + "(1).zip";
}

void TestDownloader::duplicateNames()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, wanted);
    QFETCH(QString, expected);
    const QString dir = folder->path() + '/';
    for (const QString& name : existing) {
        if (name.startsWith('@')) {
            // QFile::link(target, linkName) makes dir+name point at dir/nowhere/x, which does not
            // exist.
            QVERIFY(QFile::link(dir + "nowhere/x", dir + name.mid(1)));
        } else {
            writeFile(dir + name, "x");
        }
    }
    // resolveDuplicateName takes and returns full paths, so the folder prefix is part of the
    // comparison.
    QCOMPARE(download::detail::resolveDuplicateName(dir + wanted), dir + expected);
}

void TestDownloader::speedSamples()
{
    download::detail::SpeedMeter meter;
    // Times are in milliseconds: the meter starts at 10000 ms with zero bytes.
    meter.start(10000);
    QCOMPARE(meter.sample(50000, 10500), -1.0); // too soon
    // Exactly 1000 ms after the start is still too soon; a rate needs more than a second.
    QCOMPARE(meter.sample(100000, 11000), -1.0);
    // 100000 bytes over 1001 ms gives about 99900 bytes/s. This sample also becomes the new
    // baseline.
    QCOMPARE(meter.sample(100000, 11001), 100000 * 1000.0 / 1001);
    // Measured from the last returned sample, not the start: 300000 more bytes over 1500 ms is
    // 200000/s.
    QCOMPARE(meter.sample(400000, 12501), 200000.0);
    // Only 499 ms after 12501, so no rate. A refused sample does not move the baseline.
    QCOMPARE(meter.sample(500000, 13000), -1.0);
    meter.resetBytes(); // a new reply counts from 0
    // After the reset the byte baseline is 0, but the time baseline stays at 12501: 300000 bytes
    // over 1500 ms is 200000/s.
    QCOMPARE(meter.sample(300000, 14001), 200000.0);
}

void TestDownloader::redirectRules_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");
    // Only http and https targets with a host pass. Scheme case does not matter, and leaving https
    // for http is refused even on the same host.
    QTest::newRow("http to http") << "http://a/x"
                                  << "http://b/y" << true;
    QTest::newRow("http to https") << "http://a/x"
                                   << "https://b/y" << true;
    QTest::newRow("https to https") << "https://a/x"
                                    << "HTTPS://b/y" << true;
    QTest::newRow("https down to http") << "https://a/x"
                                        << "http://a/y" << false;
    QTest::newRow("file") << "http://a/x"
                          << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "http://a/x"
                         << "ftp://b/y" << false;
    QTest::newRow("data") << "http://a/x"
                          << "data:text/plain,hi" << false;
    QTest::newRow("no host") << "http://a/x"
                             << "http:///y" << false;
}

void TestDownloader::redirectRules()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(download::detail::isRedirectAllowed(QUrl(from), QUrl(to)), allowed);
}

void TestDownloader::retryAfterValues_data()
{
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QByteArray>("serverDate"); // the answer's "Date"
    // Results are capped at 3600. Text that is neither a plain non-negative integer nor a readable
    // date gives -1.
    QTest::addColumn<int>("seconds");           // -1: no wait named
    // The client's clock reads 07:28:00 on 21 October 2015.
    QTest::newRow("seconds") << QByteArray("120") << QByteArray() << 120;
    QTest::newRow("seconds among blanks") << QByteArray(" 45 ") << QByteArray() << 45;
    QTest::newRow("no wait") << QByteArray("0") << QByteArray() << 0;
    // 86400 seconds is more than the cap, so the wait becomes 3600.
    QTest::newRow("a day is an hour") << QByteArray("86400") << QByteArray() << 3600;
    // Too many digits for any integer still counts as a long wait and is capped, not rejected.
    QTest::newRow("more digits than any number")
        << QByteArray("99999999999999999999999") << QByteArray() << 3600;
    QTest::newRow("negative") << QByteArray("-5") << QByteArray() << -1;
    QTest::newRow("fraction") << QByteArray("1.5") << QByteArray() << -1;
    QTest::newRow("words") << QByteArray("soon") << QByteArray() << -1;
    QTest::newRow("none") << QByteArray() << QByteArray() << -1;
    const QByteArray serverDate = "Wed, 21 Oct 2015 09:00:00 GMT"; // 92 minutes ahead
    // The wait is taken from the server's own Date: 09:05 minus 09:00 is 300. Measured from the
    // client's 07:28 it would be 97 minutes, which the cap would cut to 3600.
    QTest::newRow("date, from the server's date")
        << QByteArray("Wed, 21 Oct 2015 09:05:00 GMT") << serverDate << 300;
    QTest::newRow("RFC 850 date") << QByteArray("Wednesday, 21-Oct-15 09:05:00 GMT") << serverDate
                                  << 300;
    QTest::newRow("asctime date") << QByteArray("Wed Oct 21 09:05:00 2015") << serverDate << 300;
    // The asctime form pads single-digit days with a space. 09:05 minus the server's 09:04 is 60.
    QTest::newRow("asctime date, day below 10")
        << QByteArray("Fri Oct  2 09:05:00 2015") << QByteArray("Fri, 02 Oct 2015 09:04:00 GMT")
        << 60;
    // Without a server Date the client clock is used: 07:30 minus 07:28 is 120.
    QTest::newRow("date, from the client's clock without a server date")
        << QByteArray("Wed, 21 Oct 2015 07:30:00 GMT") << QByteArray() << 120;
    // An unreadable Date falls back to the client clock, just as a missing one does.
    QTest::newRow("date, unreadable server date")
        << QByteArray("Wed, 21 Oct 2015 07:30:00 GMT") << QByteArray("yesterday") << 120;
    // A time already past gives 0, not a negative wait.
    QTest::newRow("date passed") << QByteArray("Wed, 21 Oct 2015 08:00:00 GMT") << serverDate << 0;
    QTest::newRow("date a year ahead is an hour")
        << QByteArray("Fri, 21 Oct 2016 09:00:00 GMT") << serverDate << 3600;
    // An impossible day of the month makes the whole value unreadable, so the result is -1.
    QTest::newRow("no date") << QByteArray("Wed, 32 Oct 2015 09:05:00 GMT") << serverDate << -1;
}

void TestDownloader::retryAfterValues()
{
    QFETCH(QByteArray, retryAfter);
    QFETCH(QByteArray, serverDate);
    // A fixed UTC "now" keeps every row independent of the real clock.
    const QDateTime now(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
    // QTEST compares against the "seconds" column directly, with no QFETCH.
    QTEST(download::detail::retryAfterSeconds(retryAfter, serverDate, now), "seconds");
}

void TestDownloader::replyJudgements()
{
    using download::detail::contentRangeStart;
    using download::detail::contentRangeTotal;
    using download::detail::errorPageDescription;
    using download::detail::isErrorPage;
    // The unit is matched without regard to case, and leading blanks are skipped. "*" in place of
    // a range and any unit other than bytes give -1.
    QCOMPARE(contentRangeStart("bytes 4000-9999/10000"), qint64(4000));
    QCOMPARE(contentRangeStart(" Bytes 0-1/2"), qint64(0));
    QCOMPARE(contentRangeStart("bytes */10000"), qint64(-1));
    QCOMPARE(contentRangeStart("items 1-2/3"), qint64(-1));
    QCOMPARE(contentRangeStart(""), qint64(-1));
    QCOMPARE(contentRangeTotal("bytes */10000"), qint64(10000));
    QCOMPARE(contentRangeTotal("bytes 4000-9999/10000"), qint64(10000));
    // An unknown total ("*") gives -1, even when the range itself is readable.
    QCOMPARE(contentRangeTotal("bytes 0-1/*"), qint64(-1));
    QCOMPARE(contentRangeTotal("items */3"), qint64(-1));

    // HTML counts as an error page whatever its case or parameters. A true second argument clears
    // that verdict, and other text types never count.
    QVERIFY(isErrorPage("text/html", false));
    QVERIFY(isErrorPage("Text/HTML; charset=utf-8", false));
    QVERIFY(!isErrorPage("text/html", true));
    QVERIFY(!isErrorPage("text/plain", false));
    QVERIFY(!isErrorPage("text/csv", false));
    QVERIFY(!isErrorPage("application/octet-stream", false));

    // Only the first line is used as the description. Text that begins with a line break is
    // returned whole instead of as an empty line.
    QCOMPARE(errorPageDescription("Not here\nsecond line"), QString("Not here"));
    QCOMPARE(errorPageDescription("\nstarts with a break"), QString("\nstarts with a break"));
}

void TestDownloader::downloads_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("savedAs");
    // knownLength says whether the size is announced while the reply runs. It decides which
    // progress checks apply.
    QTest::addColumn<bool>("knownLength");

    HttpRoute plain;
    plain.body = patternBytes(70000);
    QTest::newRow("announced length")
        << plain << QByteArray("/files/data.bin") << QString() << "data.bin" << true;
    HttpRoute chunked = plain;
    chunked.length = HttpRoute::Length::Chunked;
    QTest::newRow("chunked") << chunked << QByteArray("/c.bin") << QString() << "c.bin" << false;
    HttpRoute absent = plain;
    absent.length = HttpRoute::Length::Absent;
    QTest::newRow("no length") << absent << QByteArray("/n.bin") << QString() << "n.bin" << false;
    // A negative or non-numeric Content-Length is treated as no length at all. Both rows expect
    // the transfer to finish with knownLength false.
    for (const QByteArray& invalid : {QByteArray("-5"), QByteArray("12abc")}) {
        HttpRoute wrongLength = absent; // HEAD and GET both
        wrongLength.body = patternBytes(102400);
        wrongLength.headers.append({"Content-Length", invalid});
        QTest::newRow(("Content-Length " + invalid).constData())
            << wrongLength << QByteArray("/w.bin") << QString() << "w.bin" << false;
    }
    HttpRoute text = plain;
    text.contentType = "text/plain";
    text.body = "plain text\nfile\n";
    QTest::newRow("plain text") << text << QByteArray("/notes.txt") << QString() << "notes.txt"
                                << true;
    HttpRoute csv = text;
    csv.contentType = "text/csv";
    QTest::newRow("csv") << csv << QByteArray("/t.csv") << QString() << "t.csv" << true;
    HttpRoute attachment = text;
    // HTML normally counts as an error page; the attachment disposition makes it a file to save.
    attachment.contentType = "text/html";
    attachment.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                        QByteArray("attachment; filename=\"page.html\"")));
    QTest::newRow("html attachment")
        << attachment << QByteArray("/page.html") << QString() << "page.html" << true;
    HttpRoute status399 = plain;
    // 399 is below the error range, so it is saved like a 200.
    status399.status = 399;
    QTest::newRow("status 399") << status399 << QByteArray("/s.bin") << QString() << "s.bin"
                                << true;
    // The URL has no file name, so the saved name falls back to download.avi.
    QTest::newRow("path ends in a slash")
        << plain << QByteArray("/dir/") << QString() << "download.avi" << true;
    // The encoded slashes decode into a path, but only "evil.sh" is kept, inside the folder.
    QTest::newRow("encoded traversal")
        << plain << QByteArray("/a/..%2F..%2Fevil.sh") << QString() << "evil.sh" << true;
    // A caller-supplied name is cleaned exactly as safeFileNames does.
    QTest::newRow("explicit name") << plain << QByteArray("/x") << "a:b?.txt"
                                   << "a_b_.txt" << true;
    QTest::newRow("right-to-left override in the link")
        << plain << QByteArray("/%E2%80%AEgpj.exe6") << QString() << "gpj.exe6" << true;
}

void TestDownloader::downloads()
{
    QFETCH(HttpRoute, route);
    QFETCH(QByteArray, path);
    QFETCH(QString, name);
    QFETCH(QString, savedAs);
    QFETCH(bool, knownLength);
    server->setRoute(path, route);
    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url(path), &transfer.manager, name);
    // Start moves to Downloading at once, before any network event has been handled.
    QCOMPARE(transfer.downloader.state(), int(Downloader::Downloading));
    // Every transfer is given up to 20 s to end. The routes here finish well before that.
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    // The extra parentheses keep the comma inside QList<QPair<…>> from splitting the macro's
    // arguments.
    QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(transfer.downloader.state(), int(Downloader::Finished));
    const QString expectedPath = folder->path() + '/' + savedAs;
    QCOMPARE(transfer.observer.fileNames, QStringList{expectedPath});
    QCOMPARE(filesIn(folder->path()), finishedFile(savedAs));
    QCOMPARE(readFile(expectedPath), route.body);
    // The record tells the whole file's size, so that a restart finds it complete.
    download::detail::PartialFileRecord record;
    // The record stays beside the finished file. Its size is the whole file's, so a later run can
    // tell the file is complete.
    QVERIFY(record.read(expectedPath));
    QCOMPARE(record.size, qint64(route.body.size()));
    // The finished file's size, known beforehand or not.
    QCOMPARE(transfer.downloader.totalBytes(), qint64(route.body.size()));
    if (knownLength) {
        QVERIFY(!transfer.observer.progress.isEmpty());
        QCOMPARE(transfer.observer.progress.last(), qint64(route.body.size()));
    } else {
        // Nothing while it runs; Qt tells the size once the reply has ended.
        QVERIFY(transfer.observer.progress.size() <= 1);
        QVERIFY(transfer.observer.speeds.isEmpty());
    }
    // Every request, HEAD or GET, asks for identity encoding. None asks for a range, since nothing
    // was on disk beforehand.
    for (const auto& request : server->requests()) {
        QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
        QVERIFY(!request.headers.contains("range"));
    }
}

void TestDownloader::failures_data()
{
    QTest::addColumn<HttpRoute>("route");
    // A non-zero expectedSize is passed to setExpectedSize before Start, as a size already known
    // to the caller.
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");

    HttpRoute status400;
    status400.status = 400;
    status400.contentType = "text/html";
    status400.body = "<html>bad request</html>";
    // Code 3 rows are refused HTTP statuses, code 4 rows are answers whose content or size does
    // not match, and code 2 is a network failure.
    QTest::newRow("400 with a page") << status400 << qint64(0) << 3 << "HTTP status: 400";
    HttpRoute status404;
    status404.status = 404;
    QTest::newRow("404 without a body") << status404 << qint64(0) << 3 << "HTTP status: 404";
    HttpRoute status503 = status400;
    status503.status = 503;
    status503.length = HttpRoute::Length::Chunked;
    QTest::newRow("503 chunked") << status503 << qint64(0) << 3 << "HTTP status: 503";
    HttpRoute errorPage;
    errorPage.contentType = "text/html; charset=utf-8";
    errorPage.body = "Quota exceeded\n<p>try later</p>";
    // A 200 answer that is an HTML page is refused; its first line becomes the description.
    QTest::newRow("error page") << errorPage << qint64(0) << 4 << "Quota exceeded";
    HttpRoute headLength;
    headLength.body = patternBytes(10000);
    // HEAD announces 12000 while GET delivers 10000 bytes. The slow chunks let the HEAD answer
    // arrive before the body ends, so the mismatch is seen.
    headLength.headLength = 12000;
    headLength.chunkSize = 1000; // the HEAD answer comes first
    headLength.chunkIntervalMs = 20;
    QTest::newRow("HEAD announces another size") << headLength << qint64(0) << 4 << "";
    HttpRoute knownSize;
    knownSize.body = patternBytes(5000);
    // The caller expects 10000 bytes, but the server's 5000 arrive complete; the mismatch fails
    // the download.
    QTest::newRow("known size differs") << knownSize << qint64(10000) << 4 << "";
    HttpRoute closesAtOnce;
    closesAtOnce.body = patternBytes(10000);
    // The connection is cut before the first body byte, ten times, so every retry fails too.
    closesAtOnce.closeAfter = 0;
    closesAtOnce.closeTimes = 10;
    QTest::newRow("closes before any byte")
        << closesAtOnce << qint64(10000) << 2 << "Downloader network error: Connection closed";
}

void TestDownloader::failures()
{
    QFETCH(HttpRoute, route);
    QFETCH(qint64, expectedSize);
    QFETCH(int, code);
    QFETCH(QString, description);
    server->setRoute("/f.bin", route);
    Transfer transfer(folder->path());
    transfer.downloader.setExpectedSize(expectedSize);
    transfer.downloader.Start(server->url("/f.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    QCOMPARE(transfer.observer.finished, 0);
    QCOMPARE(transfer.observer.errors.size(), 1);
    QCOMPARE(transfer.observer.errorCode(), code);
    QCOMPARE(transfer.observer.errorText(), description);
    QCOMPARE(transfer.downloader.state(), int(Downloader::Error));
    // Whatever the failure, the partial file does not stay in the folder.
    QCOMPARE(filesIn(folder->path()), QStringList()); // the partial file is gone
}

void TestDownloader::redirectChains_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<QByteArray>("lastTarget");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::newRow("ten redirects") << 10 << QByteArray("/files/final.zip") << -1 << "";
    QTest::newRow("relative target") << 1 << QByteArray("/x/file.zip") << -1 << "";
    // "@" stands for the full server URL of the target that was not followed, built in
    // redirectChains.
    QTest::newRow("eleven redirects") << 11 << QByteArray("/files/final.zip") << 5 << "@";
    // With zero hops, /hop0 redirects to itself, so the chain runs until the redirect limit.
    QTest::newRow("loop") << 0 << QByteArray("/hop0") << 5 << "@";
    QTest::newRow("to file:") << 2 << QByteArray("file:///etc/passwd") << 5
                              << "Redirect refused: file:///etc/passwd";
    QTest::newRow("to ftp:") << 1 << QByteArray("ftp://127.0.0.1/x") << 5
                             << "Redirect refused: ftp://127.0.0.1/x";
}

void TestDownloader::redirectChains()
{
    QFETCH(int, hops);
    QFETCH(QByteArray, lastTarget);
    QFETCH(int, code);
    QFETCH(QString, description);
    HttpRoute file;
    file.body = patternBytes(3000);
    server->setRoute(lastTarget, file);
    // hop0 -> hop1 -> ... -> lastTarget; a loop when there are no hops.
    for (int i = 0; i < qMax(hops, 1); ++i) {
        const QByteArray next = i + 1 < hops ? "/hop" + QByteArray::number(i + 1) : lastTarget;
        server->setRedirect("/hop" + QByteArray::number(i), next, i % 2 ? 301 : 307);
    }
    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url("/hop0"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    if (code < 0) {
        QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
        // The saved name is the last URL component, for example "final.zip" or "file.zip".
        const QString name = QUrl(lastTarget).fileName();
        QCOMPARE(filesIn(folder->path()), finishedFile(name));
        QCOMPARE(readFile(folder->path() + '/' + name), file.body);
        return;
    }
    QCOMPARE(transfer.observer.errorCode(), code);
    if (description == "@") {
        // For a too-long chain the refused target is lastTarget; for the loop it is /hop0 itself.
        const QByteArray target = hops ? lastTarget : QByteArray("/hop0");
        QCOMPARE(transfer.observer.errorText(),
                 server->url(QString::fromLatin1(target)).toString());
    } else {
        QCOMPARE(transfer.observer.errorText(), description);
    }
    QCOMPARE(filesIn(folder->path()), QStringList());
    int gets = 0;
    for (const auto& request : server->requests()) {
        gets += request.method == "GET";
    }
    // Worked example: eleven hops means GETs for hop0 through hop10, and hop10's redirect, the
    // eleventh, is not followed, so 11 GETs. The loop is stopped at the same count. A refused
    // scheme stops after exactly "hops" GETs.
    QCOMPARE(gets, hops == 0 || hops > 10 ? 11 : hops); // the eleventh is never followed
}

void TestDownloader::resume_data()
{
    QTest::addColumn<int>("rangeMode");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("getRequests");
    QTest::addColumn<int>("code");
    using Range = HttpRoute::Range;
    // getRequests counts GETs. One means the 4000 bytes on disk were continued or rewritten in a
    // single answer; two means a second GET from byte 0 was needed.
    QTest::newRow("honoured") << int(Range::Honoured) << 10000 << qint64(10000) << 1 << -1;
    QTest::newRow("honoured, size unknown")
        << int(Range::Honoured) << 10000 << qint64(0) << 1 << -1;
    // The server sends the whole file from byte 0 despite Range. The downloader writes it from the
    // start within the same GET.
    QTest::newRow("ignored: rewritten") << int(Range::Ignored) << 10000 << qint64(0) << 1 << -1;
    QTest::newRow("wrong start: again") << int(Range::WrongStart) << 10000 << qint64(0) << 2 << -1;
    // When the range is refused, a second GET without Range fetches everything.
    QTest::newRow("refused: again") << int(Range::Refused) << 10000 << qint64(10000) << 2 << -1;
    // The file changed on the server: the stored size is stale, the new one is taken.
    QTest::newRow("size mismatch: again with the server's size")
        << int(Range::Honoured) << 9000 << qint64(10000) << 2 << -1;
}

void TestDownloader::resume()
{
    QFETCH(int, rangeMode);
    QFETCH(int, bodySize);
    QFETCH(qint64, expectedSize);
    QFETCH(int, getRequests);
    QFETCH(int, code);
    HttpRoute route;
    route.body = patternBytes(bodySize);
    route.range = HttpRoute::Range(rangeMode);
    server->setRoute("/big.bin", route);
    const QString path = folder->path() + "/big.bin";
    // The partial file holds the right first 4000 bytes except for its first byte, which a
    // rewrite from the start must correct.
    QByteArray partial = route.body.left(4000);
    // A '#' at byte 0 shows afterwards whether the file was continued (the mark stays) or
    // rewritten (the mark is replaced).
    partial[0] = '#';
    writeFile(path, partial);

    Transfer transfer(folder->path());
    transfer.downloader.setExpectedSize(expectedSize);
    // Resume returns true when the transfer can start from the given path.
    QVERIFY(transfer.downloader.Resume(server->url("/big.bin"), &transfer.manager, path));
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    QList<dravik_test::LoggedRequest> gets;
    for (const auto& request : server->requests()) {
        if (request.method == "GET") {
            gets.append(request);
        } else {
            // HEAD is only asked for the whole size, never for part of it.
            QVERIFY2(!request.headers.contains("range"), "HEAD asks for the whole size");
        }
    }
    QCOMPARE(gets.size(), getRequests);
    // The first GET always asks for the rest after the 4000 bytes on disk.
    QCOMPARE(gets.first().headers.value("range"), QByteArray("bytes=4000-"));
    if (getRequests > 1) {
        QVERIFY(!gets.at(1).headers.contains("range"));
    }
    if (code >= 0) {
        QCOMPARE(transfer.observer.errorCode(), code);
        QCOMPARE(transfer.observer.errorText(), QString());
        QVERIFY(!QFile::exists(path));
        return;
    }
    QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
    QCOMPARE(transfer.observer.finished, 1);
    QByteArray expected = route.body;
    if (rangeMode == int(HttpRoute::Range::Honoured) && getRequests == 1) {
        expected[0] = '#'; // continued, not rewritten
        // A continued file never starts at byte 0 of the body, so the observer gets no first
        // bytes.
        QVERIFY(transfer.observer.firstBytes.isEmpty());
    }
    QCOMPARE(readFile(path), expected);
    QCOMPARE(transfer.downloader.totalBytes(), qint64(bodySize));
    // The last progress value is the full size, including bytes that were already on disk before
    // the resume.
    QCOMPARE(transfer.observer.progress.last(), qint64(bodySize));
}

void TestDownloader::resumeTouchesOnlyTheItemsFile()
{
    HttpRoute route;
    route.body = patternBytes(10000);
    server->setRoute("/data.bin", route);
    QTemporaryDir otherFolder;
    // The item's own partial file lives outside the save folder, while the save folder holds an
    // unrelated file of the same name.
    const QString ownFile = otherFolder.path() + "/data.bin";
    const QString sameName = folder->path() + "/data.bin";
    writeFile(ownFile, route.body.left(4000));
    writeFile(sameName, "unrelated file of the same name");

    Transfer transfer(folder->path()); // the save folder holds the other file
    // Resume writes to the path it was given, not to save folder plus name.
    QVERIFY(transfer.downloader.Resume(server->url("/data.bin"), &transfer.manager, ownFile));
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(readFile(ownFile), route.body);
    QCOMPARE(readFile(sameName), QByteArray("unrelated file of the same name"));

    // The item's file is gone: the failure leaves the same-named file alone.
    Transfer missing(folder->path());
    // A missing file makes Resume fail synchronously with code 1 and its text, and nothing is
    // written elsewhere.
    QVERIFY(!missing.downloader.Resume(server->url("/data.bin"), &missing.manager,
                                       otherFolder.path() + "/gone/data.bin"));
    QCOMPARE(missing.observer.errorCode(), 1);
    QCOMPARE(missing.observer.errorText(), QString("File's not found"));
    QCOMPARE(readFile(sameName), QByteArray("unrelated file of the same name"));
}

void TestDownloader::earlyClose_data()
{
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("rangeIgnored");
    // Each row's body is 10000 bytes, and the server closes after 7000.
    const int announced = int(HttpRoute::Length::Announced);
    const int absent = int(HttpRoute::Length::Absent);
    const int chunked = int(HttpRoute::Length::Chunked);
    // "slow" makes the HEAD answer arrive before the close, so the size can be learnt from HEAD
    // when none was given beforehand.
    QTest::newRow("size known") << qint64(10000) << false << announced << false;
    QTest::newRow("size from HEAD") << qint64(0) << true << announced << false;
    // The end of the connection looks like the end of the body; only the size tells.
    QTest::newRow("no length, size from HEAD") << qint64(0) << true << absent << false;
    QTest::newRow("no length, size known") << qint64(10000) << false << absent << false;
    QTest::newRow("unterminated chunks, size from HEAD") << qint64(0) << true << chunked << false;
    // The retry's "Range" is ignored: the whole file comes again from byte 0, as short as before,
    // and again without a length. The size learnt before still tells that it is short.
    QTest::newRow("range ignored, no length, size from HEAD")
        << qint64(0) << true << absent << true;
    QTest::newRow("range ignored, no length, size known")
        << qint64(10000) << false << absent << true;
    QTest::newRow("range ignored, unterminated chunks, size from HEAD")
        << qint64(0) << true << chunked << true;
    // The retry's Range is ignored, and the lengths are announced as usual.
    QTest::newRow("range ignored, announced length") << qint64(0) << false << announced << true;
}

void TestDownloader::earlyClose()
{
    QFETCH(qint64, expectedSize);
    QFETCH(bool, slow);
    QFETCH(int, length);
    QFETCH(bool, rangeIgnored);
    HttpRoute route;
    route.body = patternBytes(10000);
    route.length = HttpRoute::Length(length);
    route.headLength = 10000;
    route.closeAfter = 7000;
    if (rangeIgnored) {
        route.range = HttpRoute::Range::Ignored;
        // With closeTimes 2, the first two GETs are cut at 7000 and the third delivers all 10000
        // bytes.
        route.closeTimes = 2; // the first retry is cut short too; the second gets it all
    }
    if (slow) { // the HEAD answer comes before the close
        route.chunkSize = 1000;
        // 1000-byte chunks every 30 ms make the 7000 bytes take about 210 ms.
        route.chunkIntervalMs = 30;
    }
    server->setRoute("/e.bin", route);
    Transfer transfer(folder->path());
    transfer.downloader.setExpectedSize(expectedSize);
    transfer.downloader.Start(server->url("/e.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
    const auto gets = [&] {
        QList<QByteArray> ranges;
        for (const auto& request : server->requests()) {
            if (request.method == "GET") {
                ranges.append(request.headers.value("range"));
            }
        }
        return ranges;
    }();
    // The first GET has no Range. Each retry continues from the 7000 bytes on disk, even when the
    // last answer started again from byte 0.
    QList<QByteArray> expected{QByteArray(), "bytes=7000-"};
    if (rangeIgnored) {
        expected.append("bytes=7000-");
    }
    QCOMPARE(gets, expected);
    QCOMPARE(readFile(folder->path() + "/e.bin"), route.body);
    QCOMPARE(transfer.downloader.totalBytes(), qint64(10000));
    // Every answer that came from byte 0 was written from the file's start.
    QCOMPARE(transfer.observer.firstBytes.size(), rangeIgnored ? 3 : 1);
}

void TestDownloader::earlyClosesBackOff()
{
    HttpRoute route;
    route.body = patternBytes(10000);
    route.closeAfter = 1000;
    // Five cut GETs and a sixth that completes, so six GETs are expected.
    route.closeTimes = 5; // four Range retries, each closed after another 1000 bytes
    server->setRoute("/e.bin", route);
    QElapsedTimer clock;
    QList<qint64> getTimes;
    // Records the elapsed time of each GET as the server logs it. The newest logged request is the
    // one that raised the signal.
    connect(server, &HttpTestServer::requestReceived, [&] {
        if (server->requests().last().method == "GET") {
            getTimes.append(clock.elapsed());
        }
    });
    clock.start();
    Transfer transfer(folder->path());
    transfer.downloader.setExpectedSize(10000);
    transfer.downloader.Start(server->url("/e.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(readFile(folder->path() + "/e.bin"), route.body);
    QCOMPARE(getTimes.size(), 6);
    // The first retry at once, then each waits longer than the one before.
    QList<qint64> gaps;
    for (int i = 1; i < getTimes.size(); ++i) {
        gaps.append(getTimes[i] - getTimes[i - 1]);
    }
    // Worked example: the first gap is not bounded, and the next three must reach 450, 900 and
    // 1800 ms, each double the one before. The message lists the first four gaps when the check
    // fails.
    QVERIFY2(
        gaps[1] >= 450 && gaps[2] >= 900 && gaps[3] >= 1800,
        qPrintable(
            QStringLiteral("%1 %2 %3 %4").arg(gaps[0]).arg(gaps[1]).arg(gaps[2]).arg(gaps[3])));
}

void TestDownloader::changedFileIsFetchedAnew_data()
{
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<bool>("serverIgnoresIfRange");
    QTest::addColumn<int>("newSize");
    QTest::newRow("entity tag") << QByteArray("ETag") << false << 20000;
    QTest::newRow("Last-Modified") << QByteArray("Last-Modified") << false << 20000;
    // The server answers the range even though the tag changed. The new ETag still shows the
    // change, and the file is fetched anew.
    QTest::newRow("entity tag, If-Range ignored") << QByteArray("ETag") << true << 20000;
    // Without a validator only the size shows the change, and the list lost it in a crash.
    QTest::newRow("no validator, other size") << QByteArray() << false << 25000;
}

void TestDownloader::changedFileIsFetchedAnew()
{
    QFETCH(QByteArray, validator);
    QFETCH(bool, serverIgnoresIfRange);
    QFETCH(int, newSize);
    HttpRoute old;
    old.body = patternBytes(20000, 'a');
    old.chunkSize = 1000;
    // 1000-byte chunks every 20 ms leave time to pause once at least 4000 bytes are on disk.
    old.chunkIntervalMs = 20;
    if (!validator.isEmpty()) {
        old.headers.append({validator, "\"v1\""});
    }
    server->setRoute("/c.bin", old);
    const QString path = folder->path() + "/c.bin";
    {
        Transfer first(folder->path());
        first.downloader.Start(server->url("/c.bin"), &first.manager, QString());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= 4000, 20000);
        // The paused Transfer is destroyed at the end of this block, leaving only the file and its
        // record on disk.
        first.downloader.Pause();
    }
    const qint64 kept = QFileInfo(path).size();
    QVERIFY(kept < 20000);
    // What the file was started from waits beside it, for its user only.
    const QString record = download::detail::PartialFileRecord::pathFor(path);
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(QFile::exists(record));
    // The record must give no read or write permission to group or others.
    QCOMPARE(QFileInfo(record).permissions() & others, QFile::Permissions());

    HttpRoute changed;
    changed.body = patternBytes(newSize, 'n');
    changed.ignoreIfRange = serverIgnoresIfRange;
    if (!validator.isEmpty()) {
        changed.headers.append({validator, "\"v2\""});
    }
    server->setRoute("/c.bin", changed);
    // Clearing the log makes gets.first() the resumed run's first request.
    server->clearLog();
    Transfer again(folder->path()); // a later run, whose list has no size for the file
    QVERIFY(again.downloader.Resume(server->url("/c.bin"), &again.manager, path));
    QTRY_VERIFY_WITH_TIMEOUT(again.observer.ended(), 20000);
    QCOMPARE(again.observer.errors, (QList<QPair<int, QString>>()));
    QCOMPARE(readFile(path), changed.body);
    download::detail::PartialFileRecord rewritten;
    QVERIFY(rewritten.read(path));
    QCOMPARE(rewritten.size, qint64(newSize));
    // The rewritten record holds the new file's size and validator; without a validator it stays
    // empty.
    QCOMPARE(rewritten.validator, validator.isEmpty() ? QByteArray() : QByteArray("\"v2\""));
    const QList<dravik_test::LoggedRequest> gets = server->requests();
    QVERIFY(!gets.isEmpty());
    // The first GET asks for the rest after the kept bytes. If-Range carries the stored "v1", or
    // is absent when there was no validator.
    QCOMPARE(gets.first().headers.value("range"), "bytes=" + QByteArray::number(kept) + '-');
    QCOMPARE(gets.first().headers.value("if-range"),
             validator.isEmpty() ? QByteArray() : QByteArray("\"v1\""));
}

void TestDownloader::serverErrorOnAResumeKeepsTheBytes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");
    // advice is compared with retryAdvice() after the failure.
    QTest::addColumn<int>("advice"); // whether a wait comes before a retry, and which
    const int announced = int(HttpRoute::Length::Announced);
    const int busy = int(Downloader::RetryAdvice::ServerBusy);
    const int byCode = int(Downloader::RetryAdvice::ByCode);
    QTest::newRow("500") << 500 << announced << busy;
    QTest::newRow("502") << 502 << announced << busy;
    QTest::newRow("503") << 503 << announced << busy;
    QTest::newRow("503 chunked") << 503 << int(HttpRoute::Length::Chunked) << busy;
    QTest::newRow("504") << 504 << announced << busy;
    QTest::newRow("429") << 429 << announced << busy;
    QTest::newRow("408") << 408 << announced << busy;
    // Gone for now: fetching it from the start would bring nothing better.
    QTest::newRow("404") << 404 << announced << byCode;
    QTest::newRow("410") << 410 << int(HttpRoute::Length::Absent) << byCode;
    // A page of the server's own in place of the file, with a status that says all is well.
    QTest::newRow("200 error page") << 200 << announced << byCode;
}

void TestDownloader::serverErrorOnAResumeKeepsTheBytes()
{
    QFETCH(int, status);
    QFETCH(int, length);
    QFETCH(int, advice);
    HttpRoute whole;
    whole.body = patternBytes(10000);
    whole.headers.append({QByteArray("ETag"), QByteArray("\"v1\"")});
    const QUrl url = server->url("/r.bin");
    const QString path = folder->path() + "/r.bin";
    // A mark no fetch from the start would bring back: the rest is appended to these bytes.
    QByteArray partial = whole.body.left(4000);
    partial[0] = '#';
    writeFile(path, partial);
    // The record carries the URL's origin, the full size 10000 and the tag "v1". The resume uses
    // them for its Range and If-Range.
    const download::detail::PartialFileRecord record{
        download::detail::PartialFileRecord::originOf(url), 10000, "\"v1\""};
    QVERIFY(record.write(path));
    // The "Range" and "If-Range" of each GET.
    using Ranged = QList<QPair<QByteArray, QByteArray>>;
    // Captures this, so each call reads the server's log at that moment.
    const auto gets = [this] {
        Ranged ranges;
        for (const auto& request : server->requestsFor("/r.bin")) {
            if (request.method == "GET") {
                ranges.append({request.headers.value("range"), request.headers.value("if-range")});
            }
        }
        return ranges;
    };
    const Ranged onlyTheRest{{"bytes=4000-", "\"v1\""}};

    HttpRoute failing = whole;
    failing.status = status;
    failing.contentType = "text/html";
    failing.body = "<html>try again later</html>";
    failing.length = HttpRoute::Length(length);
    // Range is ignored, so a server that accepted the resume would restart from byte 0; here it
    // answers with the error page instead.
    failing.range = HttpRoute::Range::Ignored;
    server->setRoute("/r.bin", failing);
    {
        Transfer first(folder->path());
        first.downloader.setExpectedSize(10000);
        QVERIFY(first.downloader.Resume(url, &first.manager, path));
        QTRY_VERIFY_WITH_TIMEOUT(first.observer.ended(), 20000);
        // A 200 error page fails with code 4 and its single line as text; every other status fails
        // with code 3 and its number.
        const QPair<int, QString> error =
            status == 200 ? qMakePair(4, QStringLiteral("<html>try again later</html>"))
                          : qMakePair(3, QStringLiteral("HTTP status: %1").arg(status));
        QCOMPARE(first.observer.errors, (QList<QPair<int, QString>>{error}));
        QCOMPARE(first.downloader.state(), int(Downloader::Error));
        QCOMPARE(int(first.downloader.retryAdvice()), advice);
        // The failure keeps the 4000 bytes, the '#' included, and the record's size and tag as
        // they were.
        QCOMPARE(readFile(path), partial);
        download::detail::PartialFileRecord kept;
        QVERIFY(kept.read(path));
        QCOMPARE(kept.size, record.size);
        QCOMPARE(kept.validator, record.validator);
        // Only the one ranged GET was made; the failure caused no fetch from the start.
        QCOMPARE(gets(), onlyTheRest);
    }

    // The server has recovered: the next attempt continues where the first stopped.
    server->setRoute("/r.bin", whole);
    server->clearLog();
    Transfer again(folder->path());
    again.downloader.setExpectedSize(10000);
    QVERIFY(again.downloader.Resume(url, &again.manager, path));
    QTRY_VERIFY_WITH_TIMEOUT(again.observer.ended(), 20000);
    QCOMPARE(again.observer.errors, (QList<QPair<int, QString>>()));
    QCOMPARE(again.observer.finished, 1);
    // The '#' survives, which proves the second run appended from byte 4000 instead of refetching.
    QCOMPARE(readFile(path), partial + whole.body.mid(4000));
    QCOMPARE(gets(), onlyTheRest);
}

void TestDownloader::oversizedHead_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<bool>("refused");
    // 20000 lines of 16 bytes is 320000 bytes, above both 1000 lines and 262144 bytes.
    QTest::newRow("20,000 short lines") << 20000 << 16 << true;
    // 40 lines of 10000 bytes is 400000 bytes: few lines, but too many bytes.
    QTest::newRow("a few long lines") << 40 << 10000 << true;
    // 1000 extra lines plus the server's own few is just over 1000 lines.
    QTest::newRow("just over the line count") << 1000 << 16 << true;
    // 900 lines of 200 bytes is 180000 bytes and fewer than 1000 lines, so the head is accepted.
    QTest::newRow("many lines within the bounds") << 900 << 200 << false;
}

void TestDownloader::oversizedHead()
{
    QFETCH(int, lines);
    QFETCH(int, lineBytes);
    QFETCH(bool, refused);
    HttpRoute route;
    route.body = patternBytes(5000);
    route.extraHeaders = lines; // besides the few the server always sends
    route.extraHeaderBytes = lineBytes;
    server->setRoute("/head.bin", route);
    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url("/head.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    if (!refused) {
        QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
        QCOMPARE(readFile(folder->path() + "/head.bin"), route.body);
        return;
    }
    QCOMPARE(transfer.observer.errorCode(), 4);
    QVERIFY2(transfer.observer.errorText().startsWith("The server's answer has too large a head ("),
             qPrintable(transfer.observer.errorText()));
    QVERIFY(transfer.observer.errorText().endsWith("at most 1000 lines, 262144 bytes)"));
    QCOMPARE(filesIn(folder->path()), QStringList());
    // The refused reply is deleted later, so the test waits until the manager has no reply
    // children.
    QTRY_VERIFY(transfer.manager.findChildren<QNetworkReply*>().isEmpty());
}

void TestDownloader::idleTimeout_data()
{
    QTest::addColumn<HttpRoute>("route");
    QTest::addColumn<int>("promptMs");
    QTest::addColumn<bool>("finishes");
    HttpRoute silent;
    silent.silent = true;
    QTest::newRow("never answers") << silent << 0 << false;
    HttpRoute drip;
    // A header line every 200 ms keeps data flowing, yet the head never completes; only a whole
    // head counts against the 1 s timeout.
    drip.dripHeaderMs = 200; // busy, but never a whole head
    QTest::newRow("drips header lines") << drip << 0 << false;
    HttpRoute stall;
    stall.body = patternBytes(5000);
    stall.stall = true;
    QTest::newRow("head, then no body") << stall << 0 << false;
    HttpRoute steady;
    steady.body = patternBytes(5000);
    steady.chunkSize = 1000;
    // Five 1000-byte chunks 400 ms apart is 2 s in all, with no gap of a full second.
    steady.chunkIntervalMs = 400; // 2 s in all, never 1 s without data
    QTest::newRow("slow but steady") << steady << 0 << true;
    HttpRoute lateHead = steady; // the head after 0.8 s, its body 0.5 s later
    lateHead.headDelayMs = 800;
    // The 800 ms head delay and the 500 ms gaps are each under the 1000 ms timeout.
    lateHead.chunkIntervalMs = 500;
    QTest::newRow("head comes late") << lateHead << 0 << true;
    // Like a closed connection: the rest is asked for with "Range".
    HttpRoute stops;
    stops.body = patternBytes(10000);
    stops.closeAfter = 7000;
    // The connection stays open after 7000 bytes. Silence is treated like a close, and the rest is
    // asked for with Range.
    stops.holdOpen = true;
    QTest::newRow("falls silent in the body") << stops << 0 << true;
    HttpRoute keepsOpen = stops; // all of it without a length, then the connection idles
    keepsOpen.length = HttpRoute::Length::Absent;
    // HEAD announces 10000, so the whole body is known to be complete when the connection goes
    // quiet.
    keepsOpen.headLength = 10000;
    keepsOpen.closeAfter = 10000;
    QTest::newRow("whole body, then silence") << keepsOpen << 0 << true;
    // The user takes long over the login prompt: that is no silence of the server.
    HttpRoute login;
    login.body = patternBytes(5000);
    login.user = "alice";
    login.password = "pw";
    // The 2500 ms prompt is longer than the 1000 ms timeout, yet the download must still finish.
    QTest::newRow("login prompt open longer") << login << 2500 << true;
}

void TestDownloader::idleTimeout()
{
    QFETCH(HttpRoute, route);
    QFETCH(int, promptMs);
    QFETCH(bool, finishes);
    server->setRoute("/idle.bin", route);
    Transfer transfer(folder->path(), quickIdleTimeout());
    // Every row gets the same login answer, but only the login row's server asks for it.
    transfer.observer.answer = {"alice", "pw"};
    // Stands in for a dialog: a nested event loop runs for promptMs while the prompt is open.
    transfer.observer.duringPrompt = [promptMs] {
        QEventLoop dialogLoop;
        QTimer::singleShot(promptMs, &dialogLoop, &QEventLoop::quit);
        dialogLoop.exec();
    };
    transfer.downloader.Start(server->url("/idle.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    if (finishes) {
        QCOMPARE(transfer.observer.errors, (QList<QPair<int, QString>>()));
        QCOMPARE(readFile(folder->path() + "/idle.bin"), route.body);
        QList<QByteArray> ranges;
        for (const auto& request : server->requestsFor("/idle.bin")) {
            if (request.method == "GET") {
                ranges.append(request.headers.value("range"));
            }
        }
        // Worked example: for the stops row, 7000 < 10000 with holdOpen, so one GET asks for
        // bytes=7000-. For keepsOpen, closeAfter equals the size, so none does.
        const int ranged = route.holdOpen && route.closeAfter < route.body.size() ? 1 : 0;
        QCOMPARE(ranges.count("bytes=7000-"), ranged);
        // Every GET apart from the ranged one asks for no range.
        QCOMPARE(ranges.count(QByteArray()), ranges.size() - ranged);
        // Only the login row shows a prompt.
        QCOMPARE(transfer.observer.prompts, promptMs > 0 ? 1 : 0);
        return;
    }
    // A network error, retried after its wait, with the place it held freed.
    QCOMPARE(transfer.observer.errorCode(), 2);
    // The case-insensitive suffix match fits whatever prefix comes before the message.
    QVERIFY2(transfer.observer.errorText().endsWith("network error: no data for 1 s",
                                                    Qt::CaseInsensitive),
             qPrintable(transfer.observer.errorText()));
    QCOMPARE(transfer.downloader.state(), int(Downloader::Error));
    // A timed-out download leaves no file in the folder.
    QCOMPARE(filesIn(folder->path()), QStringList());
    QTRY_VERIFY(transfer.manager.findChildren<QNetworkReply*>().isEmpty());
}

void TestDownloader::pauseAndCancel()
{
    HttpRoute slow;
    // 100 chunks of 2000 bytes every 20 ms take about 2 s, long enough to stop in the middle.
    slow.body = patternBytes(200000);
    slow.chunkSize = 2000;
    slow.chunkIntervalMs = 20;
    server->setRoute("/slow.bin", slow);

    Transfer idle(folder->path());
    // Pausing or cancelling before Start leaves the downloader Idle.
    idle.downloader.Pause();
    idle.downloader.Cancel();
    QCOMPARE(idle.downloader.state(), int(Downloader::Idle));

    Transfer paused(folder->path());
    paused.downloader.Start(server->url("/slow.bin"), &paused.manager, "paused.bin");
    QTRY_VERIFY_WITH_TIMEOUT(
        !paused.observer.progress.isEmpty() && paused.observer.progress.last() >= 6000, 20000);
    paused.downloader.Pause();
    QCOMPARE(paused.downloader.state(), int(Downloader::Paused));
    const QByteArray kept = readFile(folder->path() + "/paused.bin");
    QVERIFY(kept.size() >= 6000);
    // The kept bytes are exactly the start of the body, with nothing lost or reordered.
    QCOMPARE(kept, slow.body.left(kept.size()));
    // Cancel after Pause changes nothing, and the paused file stays.
    paused.downloader.Cancel(); // not running any more: nothing happens
    QVERIFY(QFile::exists(folder->path() + "/paused.bin"));

    Transfer cancelled(folder->path());
    cancelled.downloader.Start(server->url("/slow.bin"), &cancelled.manager, "cancelled.bin");
    QTRY_VERIFY_WITH_TIMEOUT(!cancelled.observer.progress.isEmpty(), 20000);
    cancelled.downloader.Cancel();
    QCOMPARE(cancelled.downloader.state(), int(Downloader::Cancelled));
    // Cancel removes the partial file at once.
    QVERIFY(!QFile::exists(folder->path() + "/cancelled.bin"));
    cancelled.downloader.Pause();
    // Pause after Cancel does not change the Cancelled state.
    QCOMPARE(cancelled.downloader.state(), int(Downloader::Cancelled));

    // Neither is reported as an end, also not later.
    QTRY_VERIFY(paused.manager.findChildren<QNetworkReply*>().isEmpty() &&
                cancelled.manager.findChildren<QNetworkReply*>().isEmpty());
    QVERIFY(!paused.observer.ended());
    QVERIFY(!cancelled.observer.ended());
}

void TestDownloader::firstBytesOnlyAtFileStart()
{
    HttpRoute torrent;
    // The body begins with a recognisable prefix, so the reported first bytes can be matched
    // against it.
    torrent.body = "d8:announce35:http://127.0.0.1:1/announce" + patternBytes(50000);
    torrent.chunkSize = 5000;
    // 5000-byte chunks every 5 ms make the body arrive in many reads, yet first bytes are reported
    // only once.
    torrent.chunkIntervalMs = 5;
    server->setRoute("/t.torrent", torrent);
    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url("/t.torrent"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(transfer.observer.firstBytes.size(), 1);
    QVERIFY(transfer.observer.firstBytes.first().startsWith("d8:announce"));
}

void TestDownloader::neverWritesThroughALink()
{
    HttpRoute route;
    route.body = patternBytes(1000);
    server->setRoute("/target.bin", route);
    QTemporaryDir outside;
    const QString victim = outside.path() + "/victim.bin";
    // QFile::link creates target.bin as a link to a victim file that does not exist yet.
    QVERIFY(QFile::link(victim, folder->path() + "/target.bin")); // dangling

    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url("/target.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    QCOMPARE(transfer.observer.finished, 1);
    QVERIFY(!QFile::exists(victim));
    // The dangling link occupies target.bin, so the download takes target(1).bin, and nothing is
    // created through the link.
    QCOMPARE(readFile(folder->path() + "/target(1).bin"), route.body);

    // Resuming a file that has become a link is refused and leaves the link's target alone.
    writeFile(victim, "precious");
    Transfer resumed(folder->path());
    QVERIFY(!resumed.downloader.Resume(server->url("/target.bin"), &resumed.manager,
                                       folder->path() + "/target.bin"));
    // Resume refuses synchronously with code 1, and the link's target keeps its content.
    QCOMPARE(resumed.observer.errorCode(), 1);
    QCOMPARE(readFile(victim), QByteArray("precious"));
}

void TestDownloader::recordNeverTakesAnotherFilesPlace()
{
    // Another download saved a file under the name of the record that a download of "v.bin"
    // keeps beside it.
    const QString other = folder->path() + "/.v.bin.dravik";
    const QByteArray otherContent = "another download's finished file";
    writeFile(other, otherContent);
    HttpRoute route;
    route.body = patternBytes(5000);
    server->setRoute("/v.bin", route);
    Transfer transfer(folder->path());
    transfer.downloader.Start(server->url("/v.bin"), &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);
    QCOMPARE(transfer.observer.finished, 1);
    QCOMPARE(readFile(other), otherContent);
    const QString saved = transfer.observer.fileNames.value(0);
    // v.bin's record name is taken by another file, so the download moves to v(1).bin, whose
    // record name is free.
    QCOMPARE(saved, folder->path() + "/v(1).bin"); // a name whose record has a place
    QCOMPARE(readFile(saved), route.body);

    // Records go, as they do after a finish; the other file stays.
    download::detail::PartialFileRecord::remove(saved);
    // remove for v.bin does not delete the other download's file at the record's name.
    download::detail::PartialFileRecord::remove(folder->path() + "/v.bin");
    // Writing a record for v.bin fails while that name holds another file.
    QVERIFY(!download::detail::PartialFileRecord().write(folder->path() + "/v.bin"));
    QCOMPARE(readFile(other), otherContent);
    QCOMPARE(filesIn(folder->path()), (QStringList{".v.bin.dravik", "v(1).bin"}));
}

void TestDownloader::noSaveFolderWritesNothing()
{
    HttpRoute route;
    route.body = patternBytes(1000);
    server->setRoute("/cwd.bin", route);
    Transfer transfer(folder->path());
    // A folder under a file in /proc cannot exist, so setSaveFolder returns false.
    QVERIFY(!transfer.downloader.setSaveFolder("/proc/version/sub"));
    // The folder given to the Transfer's constructor is not used after the failed set: Start
    // reports code 1 at once.
    transfer.downloader.Start(server->url("/cwd.bin"), &transfer.manager, QString());
    QCOMPARE(transfer.observer.errorCode(), 1);
    QVERIFY(!QFile::exists("cwd.bin"));
    // No request reaches the server, and nothing lands in the working directory.
    QVERIFY(server->requests().isEmpty());
}

void TestDownloader::authentication_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("userInfo");
    // prompts is how often the observer was asked for credentials; code -1 means the download
    // succeeds.
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("code");
    QTest::newRow("right answer") << "alice"
                                  << "s3cret-pw"
                                  << "" << 1 << -1;
    // A wrong answer fails with the 401 after one prompt, without asking again.
    QTest::newRow("wrong password: asked once") << "alice"
                                                << "wrong"
                                                << "" << 1 << 3;
    QTest::newRow("cancelled") << ""
                               << ""
                               << "" << 1 << 3;
    // Credentials in the URL's user info are used without any prompt.
    QTest::newRow("credentials in the link") << ""
                                             << ""
                                             << "alice:s3cret-pw" << 0 << -1;
}

void TestDownloader::authentication()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, userInfo);
    QFETCH(int, prompts);
    QFETCH(int, code);
    HttpRoute route;
    route.body = patternBytes(5000);
    route.user = "alice";
    route.password = "s3cret-pw";
    server->setRoute("/private.bin", route);
    QUrl url = server->url("/private.bin");
    url.setUserInfo(userInfo);

    Transfer transfer(folder->path());
    transfer.observer.answer = {user, password};
    transfer.downloader.Start(url, &transfer.manager, QString());
    QTRY_VERIFY_WITH_TIMEOUT(transfer.observer.ended(), 20000);

    QCOMPARE(transfer.observer.prompts, prompts);
    QCOMPARE(transfer.observer.errorCode(), code);
    if (code < 0) {
        QCOMPARE(readFile(folder->path() + "/private.bin"), route.body);
    } else {
        QCOMPARE(transfer.observer.errorText(), QString("HTTP status: 401"));
        QCOMPARE(filesIn(folder->path()), QStringList());
    }
    // A non-empty log keeps the check below from passing when nothing was logged at all.
    QVERIFY(!capturedLog.isEmpty());
    for (const QString& message : qAsConst(capturedLog)) {
        // Neither the typed password nor one from the URL may appear in any message.
        QVERIFY2(!message.contains("s3cret"), qPrintable(message));
    }
}

void TestDownloader::stopDuringLoginPrompt_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancel") << true;
    QTest::newRow("pause") << false;
}

void TestDownloader::stopDuringLoginPrompt()
{
    QFETCH(bool, cancel);
    HttpRoute route;
    route.body = patternBytes(5000);
    route.user = "alice";
    route.password = "pw";
    server->setRoute("/private.bin", route);
    Transfer transfer(folder->path());
    transfer.observer.answer = {"alice", "pw"};
    // The user stops the download while the dialog's own event loop runs. Qt's reply that asked
    // is below the prompt on the stack and must outlive it.
    bool repliesOutlivedPrompt = false;
    // Runs while the prompt is open. It notes the manager's replies, stops the download inside a
    // nested loop and then checks that those replies still exist.
    transfer.observer.duringPrompt = [&] {
        QList<QPointer<QNetworkReply>> replies;
        for (QNetworkReply* reply : transfer.manager.findChildren<QNetworkReply*>()) {
            replies.append(reply);
        }
        QEventLoop dialogLoop;
        // The zero-delay timer fires only once dialogLoop runs, so the stop happens inside the
        // nested loop, as a click in an open dialog would. The loop quits 50 ms later.
        QTimer::singleShot(0, [&] {
            if (cancel) {
                transfer.downloader.Cancel();
            } else {
                transfer.downloader.Pause();
            }
            QTimer::singleShot(50, &dialogLoop, &QEventLoop::quit);
        });
        dialogLoop.exec();
        // A QPointer turns null when its reply is deleted, so this is true only if every reply
        // seen before the stop still exists when the prompt returns.
        repliesOutlivedPrompt = std::all_of(replies.begin(), replies.end(),
                                            [](const QPointer<QNetworkReply>& r) { return r; });
    };
    transfer.downloader.Start(server->url("/private.bin"), &transfer.manager, "p.bin");
    QTRY_COMPARE_WITH_TIMEOUT(transfer.observer.prompts, 1, 20000);
    QVERIFY(repliesOutlivedPrompt);
    // Once the prompt has returned, the replies may go; the wait ends when the manager holds none.
    QTRY_VERIFY(transfer.manager.findChildren<QNetworkReply*>().isEmpty());
    QCOMPARE(transfer.downloader.state(), int(cancel ? Downloader::Cancelled : Downloader::Paused));
    QVERIFY(!transfer.observer.ended());
    // Pause keeps the file and Cancel removes it, just as without a prompt.
    QCOMPARE(QFile::exists(folder->path() + "/p.bin"), !cancel);
    // The credentials typed were not sent after the stop.
    for (const auto& request : server->requests()) {
        // The answer given in the prompt was never sent, because the download stopped before it
        // could be used.
        QVERIFY(!request.headers.contains("authorization"));
    }
}

DRAVIK_TEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
