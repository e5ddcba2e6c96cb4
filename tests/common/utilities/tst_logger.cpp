#include "common/utilities/filesystem_utils.h"
#include "common/utilities/logger.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

using dravik_test::readFile;

namespace {

const qint64 MiB = 1024 * 1024;

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheFile_data()
    {
        // Entries are "name:size" for files, "name/" for folders, "name->target" for links.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("nothing there") << QStringList() << "Dravik.txt";
        QTest::newRow("4 MiB first file") << QStringList{"Dravik.txt:4"} << "Dravik.txt";
        QTest::newRow("6 MiB first file") << QStringList{"Dravik.txt:6"} << "Dravik1.txt";
        QTest::newRow("full and one with room")
            << QStringList{"Dravik.txt:6", "Dravik1.txt:1"} << "Dravik1.txt";
        QTest::newRow("two full") << QStringList{"Dravik.txt:6", "Dravik1.txt:6"} << "Dravik2.txt";
        QTest::newRow("largest under the limit")
            << QStringList{"Dravik.txt:1", "Dravik1.txt:3", "Dravik2.txt:2"} << "Dravik1.txt";
        QTest::newRow("exactly 5 MiB is full") << QStringList{"Dravik.txt:5"} << "Dravik1.txt";
        QTest::newRow("a folder is never chosen") << QStringList{"Dravik.txt/"} << "Dravik1.txt";
        QTest::newRow("numbered name taken by a folder")
            << QStringList{"Dravik.txt:6", "Dravik2.txt/"} << "Dravik3.txt";
        QTest::newRow("a link is never written through")
            << QStringList{"Dravik.txt->elsewhere.txt"} << "Dravik1.txt";
        QTest::newRow("other names do not count") << QStringList{"Other.txt:1"} << "Dravik.txt";
    }
    void choosesTheFile()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        for (const QString& entry : entries) {
            if (entry.endsWith('/')) {
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
            } else if (entry.contains("->")) {
                const QStringList parts = entry.split("->");
                QFile target(dir.filePath(parts[1]));
                QVERIFY(target.open(QIODevice::WriteOnly));
                QVERIFY(QFile::link(target.fileName(), dir.filePath(parts[0])));
            } else {
                const QStringList parts = entry.split(':');
                QFile file(dir.filePath(parts[0]));
                QVERIFY(file.open(QIODevice::WriteOnly));
                QVERIFY(file.resize(parts[1].toLongLong() * MiB));
            }
        }
        QCOMPARE(utilities::chooseLogFile(dir.path()), dir.filePath(chosen));
    }

    // Runs last in this process: once on, logging stays on.
    void entriesFromEveryThread()
    {
        const QString expectedFile = utilities::dataDirectory() + "Dravik.txt";
        utilities::setLoggingEnabled(false);
        QVERIFY(utilities::logFilePath().isEmpty());
        QVERIFY(!QFile::exists(expectedFile));

        utilities::setLoggingEnabled(true);
        utilities::setLoggingEnabled(true); // a second call changes nothing
        QCOMPARE(utilities::logFilePath(), expectedFile);
        const QFile::Permissions permissions = QFile::permissions(expectedFile);
        QVERIFY(permissions.testFlag(QFile::ReadOwner) && permissions.testFlag(QFile::WriteOwner));
        QVERIFY(!(permissions &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));

        quintptr workerId = 0;
        QThread* worker = QThread::create([&workerId] {
            workerId = reinterpret_cast<quintptr>(QThread::currentThreadId());
            qInfo("from the worker: %d", 42);
        });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;

        const QString content = QString::fromLocal8Bit(readFile(expectedFile));
        QVERIFY2(content.startsWith('\n'), "every entry begins with a line break");
        const QRegularExpression entry(
            "\n(\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d): (\\d+) \\[(\\w+)\\] "
            "([^\n]*)");
        QList<QRegularExpressionMatch> entries;
        for (auto it = entry.globalMatch(content); it.hasNext();) {
            entries << it.next();
        }
        QVERIFY(entries.size() >= 2);
        QCOMPARE(entries.first().captured(3), QStringLiteral("Debug"));
        QCOMPARE(entries.first().captured(4), QStringLiteral("--- Logging Started ---"));
        QCOMPARE(entries.first().captured(2).toULongLong(),
                 quint64(reinterpret_cast<quintptr>(QThread::currentThreadId())));
        const auto& last = entries.last();
        QCOMPARE(last.captured(3), QStringLiteral("Info"));
        QCOMPARE(last.captured(4), QStringLiteral("from the worker: 42"));
        QCOMPARE(last.captured(2).toULongLong(), quint64(workerId));
        QVERIFY(!content.endsWith('\n'));
    }

    // A fatal message is in the file before the process ends; standard error gets each message
    // once, as the bare text. Internal assertions stay on in this (release) build.
    void fatalEndsTheProcessAfterTheEntry_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("lastEntry");
        QTest::newRow("qFatal") << QStringList() << "[Fatal] the end";
        QTest::newRow("failed assertion")
            << QStringList{"assert"} << "[Fatal] ASSERT failure: \"items == 0\"";
    }
    void fatalEndsTheProcessAfterTheEntry()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, lastEntry);
        QTemporaryDir home;
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", home.path());
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationDirPath() + "/logger_probe", arguments);
        QVERIFY(probe.waitForFinished(30000));
        QVERIFY(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0);

        const QString log =
            QString::fromLocal8Bit(readFile(home.path() + "/Dravik/logger_probe/Dravik.txt"));
        QVERIFY2(log.contains("[Warning] careful"), qPrintable(log));
        QVERIFY2(log.contains(lastEntry), qPrintable(log));
        const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(errors.count("careful"), 1);
        QVERIFY(errors.contains("\ncareful\n") || errors.startsWith("careful\n"));
    }
};

DRAVIK_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
