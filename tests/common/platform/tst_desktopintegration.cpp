// The trash against real folders and mounts: an item goes into a trash that follows the
// freedesktop.org rules (the home trash, or the trash at the top of the item's own file system),
// with its .trashinfo, or it stays exactly where it was and nothing is left behind anywhere, the
// working folder above all. The mounts are made in a private mount namespace of this process.
#include "common/platform/desktopintegration.h"
#include "common/utilities/utils.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using dravik_test::readFile;
using dravik_test::writeFile;

namespace {

// Whether this process has a mount namespace of its own, where it may mount file systems.
bool privateMounts = false;
QString mountRefusal;

// Files, folders and links under `folder`, relative to it, each with what it holds.
QStringList contentOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = QDir(folder).relativeFilePath(path);
        if (info.isSymLink()) {
            entry += " -> " + info.symLinkTarget();
        } else if (info.isFile()) {
            entry += " = " + QString::fromUtf8(readFile(path));
        }
        entries << entry;
    }
    entries.sort();
    return entries;
}

// The files and links alone: GIO may leave the empty folders of a trash it made.
QStringList filesUnder(const QString& folder)
{
    QStringList files = contentOf(folder);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& entry) {
                                   return !entry.contains(" = ") && !entry.contains(" -> ");
                               }),
                files.end());
    return files;
}

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void trashTakesTheItemOrLeavesIt_data();
    void trashTakesTheItemOrLeavesIt();
    void relativeHomeIsNoTrash_data();
    void relativeHomeIsNoTrash();

private:
    QString m_root;
    QString m_work;
    QStringList m_mounts;

    bool mount(const QString& target, const char* type, const QString& source = "dravik-test",
               unsigned long flags = 0);
};

void TestDesktopIntegration::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_work = m_root + "/work";
    QVERIFY(QDir().mkpath(m_work));
    // Where a trash resolved against the working folder would land.
    QVERIFY(QDir::setCurrent(m_work));
}

void TestDesktopIntegration::cleanup()
{
    while (!m_mounts.isEmpty()) {
        QCOMPARE(::umount2(QFile::encodeName(m_mounts.takeLast()).constData(), MNT_DETACH), 0);
    }
    QDir(dataHome() + "/Trash").removeRecursively();
    QFile::remove(dataHome() + "/Trash");
    QVERIFY(QDir(m_root + "/downloads").removeRecursively());
    QVERIFY(QDir(m_root + "/mnt").removeRecursively());
    QVERIFY(QDir(m_root + "/outside").removeRecursively());
    // What a failed row left there must not fail the next.
    QVERIFY(QDir(m_work).removeRecursively());
    QVERIFY(QDir().mkpath(m_work));
}

bool TestDesktopIntegration::mount(const QString& target, const char* type, const QString& source,
                                   unsigned long flags)
{
    const bool mounted = QDir().mkpath(target) &&
                         ::mount(QFile::encodeName(source).constData(),
                                 QFile::encodeName(target).constData(), type, flags, nullptr) == 0;
    if (mounted) {
        m_mounts << target;
    } else {
        qWarning() << "cannot mount" << source << "on" << target << ":" << strerror(errno);
    }
    return mounted;
}

void TestDesktopIntegration::trashTakesTheItemOrLeavesIt_data()
{
    // The file system of the download folder: "home" (the home's), "ramfs" (another one, with a
    // trash of its own), "tmpfs", or "home again" (the home's mounted a second time elsewhere).
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QString>("item"); // "file", "folder" (a torrent's, with a sub-folder), "link"
    // What is there before: "", "Trash is a file", "Trash/files is a file", "Trash/files
    // read-only", "an earlier item of the name", "shared .Trash", ".Trash-UID is a file".
    QTest::addColumn<QString>("before");
    // The trash that takes the item, under the download folder's mount or the data folder; empty
    // when the item stays.
    QTest::addColumn<QString>("trash");

    const QString own = QStringLiteral(".Trash-%1").arg(::geteuid());
    const QString shared = QStringLiteral(".Trash/%1").arg(::geteuid());
    const auto row = [](const char* tag, const QString& fileSystem, const QString& item,
                        const QString& before, const QString& trash) {
        QTest::newRow(tag) << fileSystem << item << before << trash;
    };
    row("home trash", "home", "file", "", "Trash");
    row("home trash, a torrent's folder", "home", "folder", "", "Trash");
    row("home trash, a link goes, not what it names", "home", "link", "", "Trash");
    row("home trash, the name taken already", "home", "file", "an earlier item of the name",
        "Trash");
    row("Trash a plain file", "home", "file", "Trash is a file", "");
    row("Trash a plain file, a torrent's folder", "home", "folder", "Trash is a file", "");
    row("Trash/files a plain file", "home", "file", "Trash/files is a file", "");
    row("Trash/files read-only", "home", "file", "Trash/files read-only", "");
    row("other file system, its own trash", "ramfs", "file", "", own);
    row("other file system, its own trash, a torrent's folder", "ramfs", "folder", "", own);
    row("other file system, the shared trash", "ramfs", "file", "shared .Trash", shared);
    row("other file system, no trash can be made there", "ramfs", "file", ".Trash-UID is a file",
        "");
    // GIO keeps no trash on a tmpfs (it counts it among the system's internal mounts, and so do
    // the file managers built on it: such a trash would be out of the user's sight, and gone at
    // the next boot), and never copies to the home trash across file systems.
    row("tmpfs", "tmpfs", "file", "", "");
    row("tmpfs, a torrent's folder", "tmpfs", "folder", "", "");
    row("the home's file system mounted again", "home again", "file", "", "");
}

void TestDesktopIntegration::trashTakesTheItemOrLeavesIt()
{
    QFETCH(QString, fileSystem);
    QFETCH(QString, item);
    QFETCH(QString, before);
    QFETCH(QString, trash);
    const QString homeTrash = dataHome() + "/Trash";

    QString top = m_root + "/mnt"; // the top of the download folder's file system
    if (fileSystem == "home") {
        top = m_root;
    } else if (!privateMounts) {
        QSKIP(qPrintable("no mount namespace of its own (run as root or in a user namespace): " +
                         mountRefusal));
    } else if (fileSystem == "home again") {
        QVERIFY(QDir().mkpath(m_root + "/outside/elsewhere"));
        QVERIFY(mount(top, nullptr, m_root + "/outside/elsewhere", MS_BIND));
    } else {
        QVERIFY(mount(top, qPrintable(fileSystem)));
    }
    const QString downloads = (fileSystem == "home" ? m_root : top) + "/downloads";
    QVERIFY(QDir().mkpath(downloads));

    if (before == "Trash is a file") {
        QVERIFY(QDir().mkpath(dataHome()));
        QVERIFY(writeFile(homeTrash, "not a trash"));
    } else if (before == "Trash/files is a file") {
        QVERIFY(QDir().mkpath(homeTrash + "/info"));
        QVERIFY(writeFile(homeTrash + "/files", "not a folder"));
    } else if (before == "Trash/files read-only") {
        if (!privateMounts) {
            QSKIP(qPrintable("no mount namespace of its own: " + mountRefusal));
        }
        QVERIFY(QDir().mkpath(homeTrash + "/info"));
        QVERIFY(mount(homeTrash + "/files", nullptr, homeTrash + "/files", MS_BIND));
        QVERIFY(mount(homeTrash + "/files", nullptr, QString(), MS_REMOUNT | MS_BIND | MS_RDONLY));
        m_mounts.removeLast(); // one mount, remounted
    } else if (before == "an earlier item of the name") {
        QVERIFY(QDir().mkpath(homeTrash + "/files"));
        QVERIFY(QDir().mkpath(homeTrash + "/info"));
        QVERIFY(writeFile(homeTrash + "/files/movie.mkv", "earlier"));
        QVERIFY(writeFile(homeTrash + "/info/movie.mkv.trashinfo",
                          "[Trash Info]\nPath=/earlier/movie.mkv\n"
                          "DeletionDate=2020-01-01T00:00:00\n"));
    } else if (before == "shared .Trash") {
        QVERIFY(QDir().mkpath(top + "/.Trash"));
        QVERIFY(::chmod(QFile::encodeName(top + "/.Trash").constData(), 01777) == 0);
    } else if (before == ".Trash-UID is a file") {
        QVERIFY(writeFile(top + QStringLiteral("/.Trash-%1").arg(::geteuid()), "not a trash"));
    }

    QString path;
    if (item == "file") {
        path = downloads + "/movie.mkv";
        QVERIFY(writeFile(path, "the movie"));
    } else if (item == "folder") {
        path = downloads + "/album";
        QVERIFY(QDir().mkpath(path + "/cd1"));
        QVERIFY(writeFile(path + "/cd1/s1.flac", "one"));
        QVERIFY(writeFile(path + "/s2.flac", "two"));
    } else {
        QVERIFY(QDir().mkpath(m_root + "/outside"));
        QVERIFY(writeFile(m_root + "/outside/target.bin", "not the download's"));
        path = downloads + "/link.bin";
        QVERIFY(QFile::link(m_root + "/outside/target.bin", path));
    }
    const QString name = QFileInfo(path).fileName();
    const QStringList content = contentOf(downloads);
    const QStringList homeTrashBefore = filesUnder(homeTrash);
    const QStringList topBefore = filesUnder(top);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);

    const bool moved = platform::DesktopIntegration::instance().moveToTrash(path);

    QCOMPARE(moved, !trash.isEmpty());
    QCOMPARE(contentOf(m_work), QStringList());
    if (item == "link") {
        QCOMPARE(readFile(m_root + "/outside/target.bin"), QByteArray("not the download's"));
    }
    if (!moved) {
        QCOMPARE(contentOf(downloads), content);
        QCOMPARE(filesUnder(homeTrash), homeTrashBefore);
        QCOMPARE(filesUnder(top), topBefore);
        if (before == "Trash is a file") {
            QCOMPARE(readFile(homeTrash), QByteArray("not a trash"));
        }
        return;
    }
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    const bool inHome = trash == "Trash";
    const QString trashFolder = inHome ? homeTrash : top + '/' + trash;
    if (!inHome) {
        QCOMPARE(filesUnder(homeTrash), homeTrashBefore);
    }
    // The home trash names the item by its full path, a trash of the mount relative to its top.
    const QString expectedPath = inHome ? path : QDir(top).relativeFilePath(path);
    QStringList named;
    QDirIterator infos(trashFolder + "/info", {"*.trashinfo"}, QDir::Files);
    while (infos.hasNext()) {
        const QString info = infos.next();
        QSettings record(info, QSettings::IniFormat);
        record.beginGroup("Trash Info");
        if (record.value("Path").toString() != expectedPath) {
            continue;
        }
        const QDateTime when =
            QDateTime::fromString(record.value("DeletionDate").toString(), Qt::ISODate);
        QVERIFY2(when >= start && when <= QDateTime::currentDateTime(),
                 qPrintable(record.value("DeletionDate").toString()));
        named << infos.fileInfo().completeBaseName();
    }
    QCOMPARE(named.size(), 1);
    QVERIFY2(before != "an earlier item of the name" || named.first() != name,
             qPrintable(named.first()));
    // What the trash holds under that name is the item, as it was.
    const QString inTrash = trashFolder + "/files/" + named.first();
    if (item == "folder") {
        QCOMPARE(contentOf(inTrash), QStringList({"cd1", "cd1/s1.flac = one", "s2.flac = two"}));
    } else if (item == "link") {
        QCOMPARE(QFileInfo(inTrash).symLinkTarget(), m_root + "/outside/target.bin");
    } else {
        QCOMPARE(readFile(inTrash), QByteArray("the movie"));
    }
    if (before == "an earlier item of the name") {
        QCOMPARE(readFile(homeTrash + "/files/movie.mkv"), QByteArray("earlier"));
    }
    QCOMPARE(contentOf(downloads), QStringList());
}

void TestDesktopIntegration::relativeHomeIsNoTrash_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("dataHome"); // empty: not set
    QTest::newRow("relative data folder") << m_root + "/home"
                                          << "rel-data";
    QTest::newRow("relative home, no data folder") << "rel-home"
                                                   << "";
}

void TestDesktopIntegration::relativeHomeIsNoTrash()
{
    // A trash found from a relative folder would lie under whatever folder the program was
    // started from. The probe is a process of its own: the folders are read once per process.
    QFETCH(QString, home);
    QFETCH(QString, dataHome);
    QVERIFY(QDir().mkpath(m_root + "/downloads"));
    const QString path = m_root + "/downloads/movie.mkv";
    QVERIFY(writeFile(path, "the movie"));
    QVERIFY(QDir(m_work).mkpath("rel-data"));
    QVERIFY(QDir(m_work).mkpath("rel-home/.local/share"));
    const QStringList work = contentOf(m_work);

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.remove("XDG_DATA_HOME");
    if (!dataHome.isEmpty()) {
        environment.insert("XDG_DATA_HOME", dataHome);
    }
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(m_work);
    probe.start(QCoreApplication::applicationDirPath() + "/trash_probe", {path});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 1);
    QCOMPARE(readFile(path), QByteArray("the movie"));
    QCOMPARE(contentOf(m_work), work);
    QVERIFY(QDir(m_work + "/rel-data").removeRecursively());
    QVERIFY(QDir(m_work + "/rel-home").removeRecursively());
}

int main(int argc, char** argv)
{
    // Before any thread starts: a new mount namespace takes the file-system context with it,
    // which the kernel refuses to a process whose threads share it.
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        privateMounts = true;
    } else {
        mountRefusal = QString::fromLocal8Bit(strerror(errno));
    }
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    TestDesktopIntegration test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopintegration.moc"
