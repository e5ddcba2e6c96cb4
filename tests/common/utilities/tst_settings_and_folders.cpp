#include "common/platform/desktopintegration.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "support/recordingdesktop.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

using utilities::Setting;
Q_DECLARE_METATYPE(utilities::Setting)

namespace {

using dravik_test::RecordingDesktop;

unsigned modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void writeFile(const QString& path, const QByteArray& data = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class TestSettingsAndFolders : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QSettings().clear();
        platform::DesktopIntegration::setInstance(&m_desktop);
        m_desktop.calls.clear();
    }
    void cleanup() { platform::DesktopIntegration::setInstance(nullptr); }

    void defaultsOfAnEmptyStore_data()
    {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("logging") << Setting::LoggingEnabled << "LoggingEnabled" << QVariant(false);
        QTest::newRow("language") << Setting::Language << "ln" << QVariant("en");
        QTest::newRow("max loads")
            << Setting::MaximumNumberLoads << "MaximumNumberLoads" << QVariant(5);
        QTest::newRow("limit") << Setting::TrafficLimitKbs << "TrafficLimitKbs" << QVariant(1000);
        QTest::newRow("upload limit")
            << Setting::TrafficUploadLimitKbs << "TrafficUploadLimitKbs" << QVariant(10);
        QTest::newRow("port auto")
            << Setting::TorrentsPortIsAuto << "TorrentsPortIsAuto" << QVariant(true);
        QTest::newRow("port") << Setting::TorrentsPort << "TorrentsPort" << QVariant(6881);
        QTest::newRow("sequential") << Setting::TorrentsSequentialDownload
                                    << "TorrentsSequentialDownload" << QVariant(true);
        QTest::newRow("recycle bin")
            << Setting::DeleteToRecycleBin << "DeleteToRecycleBin" << QVariant(true);
        QTest::newRow("associate torrent, not portable")
            << Setting::ShowAssociateTorrentDialog << "ShowAssociateTorrentDialog"
            << QVariant(true);
        QTest::newRow("proxy") << Setting::UseProxy << "UseProxy" << QVariant(false);
        QTest::newRow("proxy port") << Setting::ProxyPort << "ProxyPort" << QVariant(0u);
        QTest::newRow("unlimited")
            << Setting::UnlimitedLabel << "UnlimitedLabel" << QVariant(false);
    }
    void defaultsOfAnEmptyStore()
    {
        QFETCH(Setting, setting);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QCOMPARE(utilities::settingKey(setting), key);
        QCOMPARE(utilities::readSetting(setting), expected);
        // What is written under the key is what the next read sees.
        QSettings().setValue(key, QStringLiteral("7"));
        QCOMPARE(utilities::readSetting(setting).toString(), QStringLiteral("7"));
    }

    void maximumAndLimitFollowTheirSwitches()
    {
        utilities::writeSetting(Setting::MaximumNumberLoads, 3);
        QCOMPARE(utilities::maxSimultaneousDownloads(), 3);
        utilities::writeSetting(Setting::UnlimitedLabel, true);
        QCOMPARE(utilities::maxSimultaneousDownloads(), 100);

        utilities::writeSetting(Setting::TrafficLimitKbs, 250);
        QCOMPARE(utilities::trafficLimitKbs(), 0);
        utilities::writeSetting(Setting::IsTrafficLimited, true);
        QCOMPARE(utilities::trafficLimitKbs(), 250);
    }

    void downloadFolderIsNormalised_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and doubled slashes") << " /media//films/ "
                                                    << "/media/films/";
        QTest::newRow("backslashes") << "/media\\\\films\\x"
                                     << "/media/films/x/";
        QTest::newRow("trailing separator added") << "/srv/dl"
                                                  << "/srv/dl/";
        QTest::newRow("one leading separator kept") << "//srv/dl"
                                                    << "/srv/dl/";
        QTest::newRow("relative stays relative") << "dl//x"
                                                 << "dl/x/";
    }
    void downloadFolderIsNormalised()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        utilities::writeSetting(Setting::VideoFolder, configured);
        QCOMPARE(utilities::downloadFolder(), expected);
    }

    void emptyDownloadFolderMeansTheDefault_data()
    {
        QTest::addColumn<QVariant>("configured");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("blanks") << QVariant("   ");
    }
    void emptyDownloadFolderMeansTheDefault()
    {
        QFETCH(QVariant, configured);
        if (configured.isValid()) {
            utilities::writeSetting(Setting::VideoFolder, configured);
        }
        const QString expected =
            QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).first() + "/";
        QCOMPARE(utilities::downloadFolder(), expected);
        QVERIFY(expected.startsWith(dravik_test::TestEnvironment::root()));
    }

    void dataDirectoryLiesUnderTheUsersDataFolder()
    {
        const QString base =
            QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).first();
        QCOMPARE(utilities::dataDirectory(), base + "/");
        QCOMPARE(utilities::dataDirectory("torrents"), base + "/torrents/");
        QVERIFY(QFileInfo(base + "/torrents").isDir());
        // What the user downloads is nobody else's business.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(base + "/torrents").permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(base).permissions() & others, QFile::Permissions());
        QVERIFY(!utilities::isPortableMode());
    }

    void deleteFileWithWaiting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.bin");
        QVERIFY(utilities::DeleteFileWithWaiting(path)); // nothing there is success
        writeFile(path);
        QVERIFY(utilities::DeleteFileWithWaiting(path));
        QVERIFY(!QFile::exists(path));
        // A folder cannot be removed as a file: reported, not hidden.
        QVERIFY(QDir().mkpath(dir.filePath("sub")));
        QVERIFY(!utilities::DeleteFileWithWaiting(dir.filePath("sub")));
    }

    // Names of downloaded things come from the network; the caller names the folder they must lie
    // in, and nothing outside it is ever touched.
    void removalStaysInsideTheNamedFolder_data()
    {
        QTest::addColumn<QString>("relativeTarget"); // relative to the temporary folder
        QTest::addColumn<QString>("given");          // the path handed over, with %1 = that folder
        QTest::addColumn<bool>("removed");
        QTest::newRow("file inside") << "dl/a.bin"
                                     << "%1/dl/a.bin" << true;
        QTest::newRow("nested inside") << "dl/x/a.bin"
                                       << "%1/dl/x/a.bin" << true;
        QTest::newRow("relative path") << "dl/a.bin"
                                       << "dl/a.bin" << false;
        QTest::newRow("dot-dot out") << "outside.bin"
                                     << "%1/dl/../outside.bin" << false;
        QTest::newRow("sibling with common prefix") << "dl2/a.bin"
                                                    << "%1/dl2/a.bin" << false;
        QTest::newRow("the folder itself") << "dl/keep.bin"
                                           << "%1/dl" << false;
        QTest::newRow("through a link out") << "outside/a.bin"
                                            << "%1/dl/link/a.bin" << false;
        QTest::newRow("empty") << "dl/a.bin"
                               << "" << false;
    }
    void removalStaysInsideTheNamedFolder()
    {
        QFETCH(QString, relativeTarget);
        QFETCH(QString, given);
        QFETCH(bool, removed);
        for (const bool toTrash : {true, false}) {
            utilities::writeSetting(Setting::DeleteToRecycleBin, toTrash);
            QTemporaryDir dir;
            QVERIFY(QDir(dir.path()).mkpath("dl"));
            QVERIFY(QDir(dir.path()).mkpath("outside"));
            QVERIFY(QFile::link(dir.filePath("outside"), dir.filePath("dl/link")));
            const QString target = dir.filePath(relativeTarget);
            QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
            writeFile(target);
            const QString path = given.contains("%1") ? given.arg(dir.path()) : given;

            QCOMPARE(utilities::deleteFileOrMoveToTrash(path, dir.filePath("dl")), removed);
            QCOMPARE(QFile::exists(target), !removed);
            QCOMPARE(m_desktop.calls.isEmpty(), !(removed && toTrash));
            m_desktop.calls.clear();
        }
    }

    void realTrashReceivesTheFile()
    {
        platform::DesktopIntegration::setInstance(nullptr);
        QTemporaryDir dir;
        const QString path = dir.filePath("movie.mkv");
        writeFile(path, "payload");
        QVERIFY(utilities::deleteFileOrMoveToTrash(path, dir.path()));
        QVERIFY(!QFile::exists(path));
        const QString trashed =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            "/Trash/files/movie.mkv";
        QVERIFY2(QFile::exists(trashed), qPrintable(trashed));
        // A missing file is not reported as moved.
        QVERIFY(!utilities::deleteFileOrMoveToTrash(path, dir.path()));
    }

    // The downloader records the full path of the file it created: that file is removed wherever
    // it lies, and nothing a record of another kind could name.
    void recordedFileIsRemovedWhereverItLies_data()
    {
        QTest::addColumn<QString>("given"); // %1 = the temporary folder
        QTest::addColumn<bool>("removed");
        QTest::newRow("absolute, in any folder") << "%1/earlier/a.bin" << true;
        QTest::newRow("relative") << "earlier/a.bin" << false;
        QTest::newRow("dot-dot") << "%1/other/../earlier/a.bin" << false;
        QTest::newRow("a folder") << "%1/earlier" << false;
        QTest::newRow("a link: the link goes") << "%1/link.bin" << true;
    }
    void recordedFileIsRemovedWhereverItLies()
    {
        QFETCH(QString, given);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("earlier"));
        QVERIFY(QDir(dir.path()).mkpath("other"));
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString target = dir.filePath("earlier/a.bin");
        writeFile(target);
        QVERIFY(QFile::link(target, dir.filePath("link.bin")));
        const QString path = given.contains("%1") ? given.arg(dir.path()) : given;

        QCOMPARE(utilities::deleteRecordedFileOrMoveToTrash(path), removed);
        QCOMPARE(m_desktop.calls, removed ? QStringList{"trash:" + path} : QStringList());
        QVERIFY(QFile::exists(target) != (removed && path == target));
        QDir::setCurrent(current);
    }

    // A download's files go to the trash; what only looks like them stays.
    void downloadFilesLeaveWhatIsNotTheirs()
    {
        QTemporaryDir dir;
        const QString save = dir.filePath("save");
        QVERIFY(QDir().mkpath(save + "/album"));
        QVERIFY(QDir().mkpath(dir.filePath("outside")));
        writeFile(save + "/album/own.bin");
        writeFile(dir.filePath("outside/x.bin"));
        // A link in the folder under the name of one of the download's folders.
        QVERIFY(QFile::link(dir.filePath("outside"), save + "/album/sub"));
        QCOMPARE(utilities::moveFilesToTrash(
                     save + "/album", {save + "/album/own.bin", save + "/album/sub/x.bin"}, save),
                 QList<utilities::KeptFile>());
        QCOMPARE(m_desktop.calls, QStringList{"trash:" + save + "/album/own.bin"});
        QVERIFY(QFile::exists(dir.filePath("outside/x.bin")));
        QVERIFY(QFileInfo(save + "/album/sub").isSymLink());
        m_desktop.calls.clear();

        // A folder under the name of a single-file download, and a content outside the folder:
        // both stay, and are named with why.
        QVERIFY(QDir().mkpath(save + "/movie.mkv"));
        writeFile(save + "/movie.mkv/mine.txt");
        QCOMPARE(
            utilities::moveFilesToTrash(save + "/movie.mkv", {save + "/movie.mkv"}, save),
            QList<utilities::KeptFile>({{save + "/movie.mkv", utilities::KeptFile::NotAFile}}));
        QCOMPARE(utilities::moveFilesToTrash(dir.filePath("outside"),
                                             {dir.filePath("outside/x.bin")}, save),
                 QList<utilities::KeptFile>(
                     {{dir.filePath("outside"), utilities::KeptFile::OutsideFolder}}));
        // Nothing of the download there: nothing kept.
        QCOMPARE(utilities::moveFilesToTrash(save + "/gone", {save + "/gone/a.bin"}, save),
                 QList<utilities::KeptFile>());
        QCOMPARE(m_desktop.calls, QStringList());
        QVERIFY(QFile::exists(save + "/movie.mkv/mine.txt"));
        QVERIFY(QFile::exists(dir.filePath("outside/x.bin")));
    }

    void showInExplorer()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("a.txt");
        writeFile(file);
        utilities::showInExplorer(file, "/fallback");
        utilities::showInExplorer(dir.path(), "/fallback");
        utilities::showInExplorer(dir.filePath("gone.txt"), dir.path() + "/sub/..");
        QCOMPARE(m_desktop.calls,
                 QStringList({"select:" + file, "folder:" + dir.path(), "folder:" + dir.path()}));
    }

    void openFileAsksBeforeExecutables_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("plain file") << false << int(QMessageBox::NoButton) << true;
        QTest::newRow("executable, yes") << true << int(QMessageBox::Yes) << true;
        QTest::newRow("executable, no") << true << int(QMessageBox::No) << false;
    }
    void openFileAsksBeforeExecutables()
    {
        QFETCH(bool, executable);
        QFETCH(int, answer);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString path = dir.filePath("<i>tool<b>");
        writeFile(path);
        if (executable) {
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        bool asked = false;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                QVERIFY(box->text().contains(path));
                QCOMPARE(box->textFormat(), Qt::PlainText);
                box->button(QMessageBox::StandardButton(answer))->click();
            }
        });
        utilities::openFileWithWarning(path);
        QCOMPARE(asked, executable);
        QCOMPARE(m_desktop.calls, opened ? QStringList{"open:" + path} : QStringList());
    }

    void nameAndHostHelpers()
    {
        QCOMPARE(utilities::fileNameOfPath("/a/b/c.iso"), QStringLiteral("c.iso"));
        QCOMPARE(utilities::fileNameOfPath("/a/b/"), QStringLiteral("/a/b/"));
        QCOMPARE(utilities::hostWithoutWww(QUrl("http://www.example.org/x")),
                 QStringLiteral("example.org"));
        QCOMPARE(utilities::hostWithoutWww(QUrl("http://cdn.www.example.org/")),
                 QStringLiteral("cdn.www.example.org"));
        QCOMPARE(utilities::hostWithoutWww(QUrl("http://xn--bcher-kva.de/")),
                 QStringLiteral("bücher.de"));
    }

    void loggableUrlDropsCredentials_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        QTest::newRow("own user info") << "http://joe:secret@host/f?q=1"
                                       << "http://host/f?q=1";
        QTest::newRow("user name only") << "ftp://joe@host/"
                                        << "ftp://host/";
        QTest::newRow("leading blank") << " http://joe:secret@host/f"
                                       << " http://host/f";
        QTest::newRow("magnet tracker, plain")
            << "magnet:?xt=urn:btih:abc&tr=http://u:p@127.0.0.1:6969/announce&dn=x"
            << "magnet:?xt=urn:btih:abc&tr=http://127.0.0.1:6969/announce&dn=x";
        QTest::newRow("magnet tracker, encoded")
            << "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Fu%3Ap%40tracker%3A80&tr=http%3a%2f%2fv%40t"
            << "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ftracker%3A80&tr=http%3a%2f%2ft";
        QTest::newRow("several links") << "http://a:1@x/ https://b:2@y/z"
                                       << "http://x/ https://y/z";
        QTest::newRow("at sign in the path stays") << "http://host/a@b"
                                                   << "http://host/a@b";
        QTest::newRow("plain magnet") << "magnet:?xt=urn:btih:abc"
                                      << "magnet:?xt=urn:btih:abc";
        QTest::newRow("local path") << "/home/joe/a.torrent"
                                    << "/home/joe/a.torrent";
        // Text that is not a well-formed link: a link taken for a relative path and cleaned,
        // a scheme that lost its letters, backslashes.
        QTest::newRow("link made a path") << "/home/joe/ http:/usr:Sp4cePw@127.0.0.1:9/f"
                                          << "/home/joe/ http:/127.0.0.1:9/f";
        QTest::newRow("scheme lost") << "://usr:Sp4cePw@host/f"
                                     << "://host/f";
        QTest::newRow("backslashes") << "http:\\\\usr:Sp4cePw@host\\f"
                                     << "http:\\\\host\\f";
        QTest::newRow("encoded, one slash") << "x=http%3A%2Fusr%3ASp4cePw%40host"
                                            << "x=http%3A%2Fhost";
        QTest::newRow("colon and at sign in a path stay") << "/a:b/c@d"
                                                          << "/a:b/c@d";
        // However the user info is spelt, none of it is left.
        QTest::newRow("no slashes") << "http:usr:Sp4cePw@127.0.0.1:9/f"
                                    << "http:127.0.0.1:9/f";
        QTest::newRow("colon encoded") << "http%3A//usr:Sp4cePw@h/f"
                                       << "http%3A//h/f";
        QTest::newRow("at sign plain after encoded slashes") << "http%3A%2F%2Fusr:Sp4cePw@h/f"
                                                             << "http%3A%2F%2Fh/f";
        QTest::newRow("encoded twice") << "http%253A%252F%252Fusr%253ASp4cePw%2540h"
                                       << "http%253A%252F%252Fh";
        QTest::newRow("no scheme") << "usr:Sp4cePw@127.0.0.1:9/f"
                                   << "127.0.0.1:9/f";
        QTest::newRow("no scheme, made a path") << "/home/joe/usr:Sp4cePw@127.0.0.1:9/f"
                                                << "/home/joe/127.0.0.1:9/f";
        QTest::newRow("two slashes only") << "//usr:Sp4cePw@h/f"
                                          << "//h/f";
        QTest::newRow("blank in the password") << "http://usr:Sp4ce Pw@h/f"
                                               << "http://h/f";
        QTest::newRow("slash in the password") << "http://usr:Sp4ce/Pw@h/f"
                                               << "http://h/f";
        QTest::newRow("at sign in the password") << "http://usr:Sp4cePw@@h/f"
                                                 << "http://h/f";
        QTest::newRow("at sign in the password, no scheme") << "/x/usr:Sp4cePw@@h/f"
                                                            << "/x/h/f";
        QTest::newRow("three slashes") << "http:///usr:Sp4cePw@h/f"
                                       << "http:///h/f";
        QTest::newRow("scheme in capitals") << "HTTP://usr:Sp4cePw@h/f"
                                            << "HTTP://h/f";
        QTest::newRow("port stays") << "http://h:8080/a@b"
                                    << "http://h:8080/a@b";
        QTest::newRow("IPv6 host stays") << "http://[::1]:80/a@b"
                                         << "http://[::1]:80/a@b";
        QTest::newRow("next link after a blank") << "http://h:x y http://usr:Sp4cePw@g/"
                                                 << "http://h:x y http://g/";
    }
    void loggableUrlDropsCredentials()
    {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QCOMPARE(utilities::loggableUrl(link), logged);
        const QString parsed = utilities::loggableUrl(QUrl(link.trimmed()));
        QVERIFY2(!parsed.contains(QLatin1String("secret")) &&
                     !parsed.contains(QLatin1String("Sp4cePw")) &&
                     !parsed.contains(QLatin1String("Sp4ce")) &&
                     !parsed.contains(QLatin1String("u:p")) &&
                     !parsed.contains(QLatin1String("u%3Ap")),
                 qPrintable(parsed));
    }

    // Values the preferences cannot produce are read within their ranges, with a warning.
    void settingsAreReadWithinTheirRanges_data()
    {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("loads in range") << Setting::MaximumNumberLoads << QVariant(7) << 7 << false;
        QTest::newRow("loads 0") << Setting::MaximumNumberLoads << QVariant(0) << 1 << true;
        QTest::newRow("loads negative") << Setting::MaximumNumberLoads << QVariant(-3) << 1 << true;
        QTest::newRow("loads not a number")
            << Setting::MaximumNumberLoads << QVariant("many") << 5 << true;
        QTest::newRow("loads too many")
            << Setting::MaximumNumberLoads << QVariant(50) << 10 << true;
        QTest::newRow("limit 0") << Setting::TrafficLimitKbs << QVariant(0) << 20 << true;
        QTest::newRow("limit overflowing bytes")
            << Setting::TrafficLimitKbs << QVariant(2097152) << 100000 << true;
        QTest::newRow("limit beyond int")
            << Setting::TrafficLimitKbs << QVariant("99999999999") << 100000 << true;
        QTest::newRow("upload overflowing bytes")
            << Setting::TrafficUploadLimitKbs << QVariant(2097152) << 1000000 << true;
        QTest::newRow("upload lowest")
            << Setting::TrafficUploadLimitKbs << QVariant(5) << 5 << false;
        QTest::newRow("upload 0") << Setting::TrafficUploadLimitKbs << QVariant(0) << 5 << true;
    }
    void settingsAreReadWithinTheirRanges()
    {
        QFETCH(Setting, setting);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        QFETCH(bool, warned);
        QSettings().setValue(utilities::settingKey(setting), stored);
        if (warned) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Setting \"%1\": the value")
                                                        .arg(utilities::settingKey(setting))));
        }
        QCOMPARE(utilities::readBoundedSetting(setting), expected);
        // The getters of the scheduler read the same way.
        utilities::writeSetting(Setting::IsTrafficLimited, true);
        if (setting == Setting::MaximumNumberLoads) {
            if (warned) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Setting "));
            }
            QCOMPARE(utilities::maxSimultaneousDownloads(), expected);
        } else if (setting == Setting::TrafficLimitKbs) {
            if (warned) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Setting "));
            }
            QCOMPARE(utilities::trafficLimitKbs(), expected);
        }
    }

    // The store holds the proxy password.
    void settingsFileIsTheUsersAlone()
    {
        const QString path = QSettings().fileName();
        QFile::remove(path);
        const mode_t previous = ::umask(022);
        utilities::writeSetting(Setting::ProxyAddress, QStringLiteral("127.0.0.1"));
        QSettings().sync();
        QVERIFY(QFile::exists(path));
        QCOMPARE(modeOf(path), 0600u);
        // A store left readable by an earlier version is closed at the next write.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        utilities::writeSetting(Setting::ProxyPort, 1080u);
        QSettings().sync();
        QCOMPARE(modeOf(path), 0600u);
        ::umask(previous);
    }

private:
    RecordingDesktop m_desktop;
};

DRAVIK_TEST_MAIN(TestSettingsAndFolders)
#include "tst_settings_and_folders.moc"
