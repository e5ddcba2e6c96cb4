/*
 * Checks the program's Linux desktop registration with the desktop's own tools. Before each test,
 * init builds a fresh temporary tree, points the user's config and data folders and the registry
 * folder into it, and moves the working folder to an empty one that cleanup requires to stay
 * empty. The run helper starts xdg-mime or desktop-file-validate in an environment that sees only
 * that tree. Each test associates the torrent or magnet type through the utilities functions or a
 * DesktopRegistration, then reads the mimeapps.list, desktop entry, icons or autostart entry it
 * left. It then undoes the change and checks what is restored.
 */
#include "common/platform/desktopregistration.h"
#include "common/platform/mimeappslist.h"
#include "common/platform/registrykey.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/autorun.h"
#include "support/privilegesrecorder.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

using dravik_test::readFile;
using dravik_test::writeFile;
using platform::DesktopRegistration;

namespace {

// The two types queried through xdg-mime; the magnet one is the handler type of a URL scheme
// rather than a file type.
const QString kTorrentType = QStringLiteral("application/x-bittorrent");
const QString kMagnetType = QStringLiteral("x-scheme-handler/magnet");

// A user's mimeapps.list with another program as the torrent handler, comments, blank lines and
// other sections around the one the program edits.
const QByteArray kUserMimeApps = "# edited by hand\n"
                                 "[Added Associations]\n"
                                 "application/x-bittorrent=alpha.desktop;\n"
                                 "\n"
                                 "[Default Applications]\n"
                                 "text/html=firefox-esr.desktop\n"
                                 "application/x-bittorrent=alpha.desktop;\n"
                                 "image/png = viewer.desktop\n"
                                 "\n"
                                 "[Removed Associations]\n"
                                 "text/plain=alpha.desktop;\n";

} // namespace

// Q_INIT_RESOURCE declares the bundle's registration function, which lives in the global namespace.
void initDravikResources()
{
    // Registers the resource bundle named dravik so its resources can be reached; initTestCase
    // calls it once before any test runs.
    Q_INIT_RESOURCE(dravik);
}

// The desktop files checked by tools of the desktop itself: xdg-mime answers which program opens
// a type, desktop-file-validate checks every entry written.
class TestDesktopRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initDravikResources(); }
    void init();
    void cleanup();

    // Qt Test runs init before and cleanup after each of these slots, so every test starts from an
    // empty tree.
    void toolsSeeTheAssociation();
    void undoWithoutFormerDefault();
    void movedExecutableIsNotDefault();
    void entryNamesItsInstalledIcon();
    void autostart();
    void execValue_data();
    void execValue();
    void mimeAppsEdits_data();
    void mimeAppsEdits();

private:
    // The tool's output with the environment of the test's own desktop folders.
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);
    // xdg-mime prints the desktop file name of the default handler, or nothing when none is set,
    // so an empty result means no default.
    QString xdgDefault(const QString& type) { return run("xdg-mime", {"query", "default", type}); }
    void verifyValid(const QString& entry);

    // Assigning a new QTemporaryDir in init destroys the previous one, which removes its whole
    // tree by default.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_workingFolder;
    QString m_previousWorkingFolder;
};

void TestDesktopRegistration::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    const QString root = m_folder->path();
    for (const char* sub : {"/config", "/data/applications", "/registry", "/work", "/empty"}) {
        QVERIFY(QDir().mkpath(root + QLatin1String(sub)));
    }
    // qputenv changes this process's environment, so the registration code and the tools started
    // by run, which copy systemEnvironment, resolve the same folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    // An empty folder passed in cleanup undoes this redirection.
    platform::RegistryKey::setFolder(root + "/registry");
    // Whatever the program writes must not land in the working folder.
    m_previousWorkingFolder = QDir::currentPath();
    m_workingFolder = root + "/work";
    QVERIFY(QDir::setCurrent(m_workingFolder));
}

void TestDesktopRegistration::cleanup()
{
    // Anything the code under test wrote to a relative path would land in the work folder and fail
    // here.
    QCOMPARE(
        QDir(m_workingFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    QDir::setCurrent(m_previousWorkingFolder);
    platform::RegistryKey::setFolder(QString());
}

QString TestDesktopRegistration::run(const QString& program, const QStringList& arguments,
                                     int* exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A plain desktop that sees only the test's folders, not the machine's entries.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX", "DISPLAY"}) {
        // With no desktop session named, xdg-mime takes its generic path and reads mimeapps.list
        // itself instead of asking a desktop-specific tool.
        environment.remove(QLatin1String(name));
    }
    // An empty folder as the system-wide data and config folders hides the machine's installed
    // entries and lists, so only the test's user folders count.
    environment.insert("XDG_DATA_DIRS", m_folder->path() + "/empty");
    environment.insert("XDG_CONFIG_DIRS", m_folder->path() + "/empty");
    // An address that no bus answers at, so no tool reaches the running session's services.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    process.setProcessEnvironment(environment);
    // The tools run in the temporary root, outside the work folder that cleanup requires to stay
    // empty.
    process.setWorkingDirectory(m_folder->path());
    process.start(program, arguments);
    // On a timeout only a warning is logged; the output read so far is still returned.
    if (!process.waitForFinished(30000)) {
        qWarning() << program << "did not finish";
    }
    // A crashed tool reports -1, which verifyValid treats as a failure.
    if (exitCode) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Both streams are merged and trimmed, so "alpha.desktop\n" compares equal to "alpha.desktop".
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

void TestDesktopRegistration::verifyValid(const QString& entry)
{
    QVERIFY2(QFile::exists(entry), qPrintable(entry));
    int exitCode = -1;
    const QString output = run("desktop-file-validate", {entry}, &exitCode);
    // Both a nonzero exit and an "error" in the text fail; output without that word passes.
    QVERIFY2(exitCode == 0 && !output.contains("error"), qPrintable(output));
}

void TestDesktopRegistration::toolsSeeTheAssociation()
{
    dravik_test::PrivilegesRecorder privileges(false);
    DesktopRegistration desktop;
    // Another handler of both types; it sorts before ours, so a desktop that picked any handler
    // of the type (xdg-mime's last resort) would not answer with ours by chance.
    QVERIFY(writeFile(m_folder->path() + "/data/applications/alpha.desktop",
                      "[Desktop Entry]\nType=Application\nName=Alpha\nExec=/bin/true %U\n"
                      "MimeType=application/x-bittorrent;x-scheme-handler/magnet;\n"));
    // The user's list is written before any association, so the first xdg-mime answer must be
    // Alpha.
    QVERIFY(writeFile(desktop.mimeAppsPath(), kUserMimeApps));
    QCOMPARE(xdgDefault(kTorrentType), QStringLiteral("alpha.desktop"));
    QVERIFY(!utilities::isDefaultTorrentApp());

    utilities::setDefaultTorrentApp(0);
    utilities::setDefaultMagnetApp(0);

    QCOMPARE(xdgDefault(kTorrentType), QStringLiteral("dravik.desktop"));
    QCOMPARE(xdgDefault(kMagnetType), QStringLiteral("dravik.desktop"));
    QVERIFY(utilities::isDefaultTorrentApp());
    QVERIFY(utilities::isDefaultMagnetApp());
    verifyValid(desktop.entryPath());
    QByteArray expected = kUserMimeApps;
    // Only the torrent line changes in place, losing its trailing semicolon. The magnet line is
    // appended at the end of the same section, while the other sections, comments and the spaced
    // "image/png = " line stay as written.
    expected.replace("[Default Applications]\ntext/html=firefox-esr.desktop\n"
                     "application/x-bittorrent=alpha.desktop;\nimage/png = viewer.desktop\n",
                     "[Default Applications]\ntext/html=firefox-esr.desktop\n"
                     "application/x-bittorrent=dravik.desktop\nimage/png = viewer.desktop\n"
                     "x-scheme-handler/magnet=dravik.desktop\n");
    QCOMPARE(readFile(desktop.mimeAppsPath()), expected);

    // Associating again keeps the first backup: undo still gives the type back to Alpha.
    utilities::setDefaultTorrentApp(0);
    utilities::unsetDefaultTorrentApp(0);
    QCOMPARE(xdgDefault(kTorrentType), QStringLiteral("alpha.desktop"));
    QVERIFY(!utilities::isDefaultTorrentApp());
    QVERIFY(utilities::isDefaultMagnetApp());
    // The entry stays while the magnet type still names it.
    QVERIFY(QFile::exists(desktop.entryPath()));

    // Undoing the last type restores the file byte for byte and removes the entry.
    utilities::unsetDefaultMagnetApp(0);
    QCOMPARE(readFile(desktop.mimeAppsPath()), kUserMimeApps);
    QVERIFY(!QFile::exists(desktop.entryPath()));
    QVERIFY(!utilities::isDefaultMagnetApp());
    QCOMPARE(xdgDefault(kMagnetType), QStringLiteral("alpha.desktop"));
}

void TestDesktopRegistration::undoWithoutFormerDefault()
{
    dravik_test::PrivilegesRecorder privileges(false);
    DesktopRegistration desktop;
    // With no list before, the association creates one holding just its section and line.
    utilities::setDefaultMagnetApp(0);
    QCOMPARE(xdgDefault(kMagnetType), QStringLiteral("dravik.desktop"));
    QCOMPARE(readFile(desktop.mimeAppsPath()),
             QByteArray("[Default Applications]\nx-scheme-handler/magnet=dravik.desktop\n"));

    // A default the user chose meanwhile is left alone by the undo.
    {
        // Edits the list as the user would, between the association and its undo.
        platform::MimeAppsList list(readFile(desktop.mimeAppsPath()));
        list.setDefault(kTorrentType, QStringLiteral("alpha.desktop"));
        QVERIFY(writeFile(desktop.mimeAppsPath(), list.text()));
    }
    utilities::unsetDefaultMagnetApp(0);
    QCOMPARE(readFile(desktop.mimeAppsPath()),
             QByteArray("[Default Applications]\napplication/x-bittorrent=alpha.desktop\n"));
    QVERIFY(!QFile::exists(desktop.entryPath()));
    // With no former handler and no other entry, xdg-mime has nothing to answer.
    QVERIFY(xdgDefault(kMagnetType).isEmpty());

    // The backup taken now is the user's Alpha default, so the undo gives that back unchanged.
    utilities::setDefaultTorrentApp(0);
    utilities::unsetDefaultTorrentApp(0);
    QCOMPARE(readFile(desktop.mimeAppsPath()),
             QByteArray("[Default Applications]\napplication/x-bittorrent=alpha.desktop\n"));
}

void TestDesktopRegistration::movedExecutableIsNotDefault()
{
    // A registration for another executable path counts as default only for itself; the utilities
    // check the running executable's registration.
    DesktopRegistration elsewhere(QStringLiteral("/old/place/dravik"));
    QVERIFY(elsewhere.makeDefault(kTorrentType));
    QVERIFY(elsewhere.isDefault(kTorrentType));
    QVERIFY(!utilities::isDefaultTorrentApp());

    dravik_test::PrivilegesRecorder privileges(false);
    // Associating again rewrites Exec to the running executable followed by %U.
    utilities::setDefaultTorrentApp(0);
    QVERIFY(utilities::isDefaultTorrentApp());
    QVERIFY(readFile(DesktopRegistration().entryPath())
                .contains("Exec=" + QCoreApplication::applicationFilePath().toUtf8() + " %U\n"));
}

// Menus and "Open with" lists find the entry's icon through the icon theme: the user's hicolor
// folder holds it at every size of the program's icon, as long as the entry is there.
void TestDesktopRegistration::entryNamesItsInstalledIcon()
{
    DesktopRegistration desktop;
    const QString icons = m_folder->path() + "/data/icons";
    // Each size must be written as a square PNG of exactly that size.
    const QList<int> sizes{16, 24, 32, 48, 256}; // those of the program's icon
    const auto iconFile = [&icons](int size) {
        return QStringLiteral("%1/hicolor/%2x%2/apps/dravik.png").arg(icons).arg(size);
    };
    // A lookup as the desktop makes it; setting the paths again drops what it found before.
    const auto lookUp = [&icons] {
        QIcon::setThemeSearchPaths({icons, QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        return QIcon::fromTheme(QStringLiteral("dravik"));
    };
    // Before the association, no theme folder yields the icon.
    QVERIFY(lookUp().isNull());

    QVERIFY(desktop.makeDefault(kTorrentType));
    QVERIFY(readFile(desktop.entryPath()).contains("\nIcon=dravik\n"));
    verifyValid(desktop.entryPath());
    for (const int size : sizes) {
        const QImage image(iconFile(size));
        QVERIFY2(!image.isNull(), qPrintable(iconFile(size)));
        QCOMPARE(image.size(), QSize(size, size));
    }
    const QIcon icon = lookUp();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(48, 48)));
    QVERIFY(icon.availableSizes().contains(QSize(256, 256)));

    // The entry and its icon go together.
    QVERIFY(desktop.restoreDefault(kTorrentType));
    QVERIFY(!QFile::exists(desktop.entryPath()));
    for (const int size : sizes) {
        QVERIFY2(!QFile::exists(iconFile(size)), qPrintable(iconFile(size)));
    }
    QVERIFY(lookUp().isNull());
}

void TestDesktopRegistration::autostart()
{
    DesktopRegistration desktop;
    QVERIFY(!utilities::isAutorunEnabled());
    QVERIFY(utilities::setAutorun(true));
    QVERIFY(utilities::isAutorunEnabled());
    verifyValid(desktop.autostartPath());
    QVERIFY(
        readFile(desktop.autostartPath())
            .contains("Exec=" + QCoreApplication::applicationFilePath().toUtf8() + " -autorun\n"));
    QVERIFY(utilities::setAutorun(false));
    QVERIFY(!utilities::isAutorunEnabled());
    QVERIFY(!QFile::exists(desktop.autostartPath()));

    // An autostart folder that cannot be made is reported, and nothing counts as enabled.
    QVERIFY(QDir().rmdir(m_folder->path() + "/config/autostart"));
    QVERIFY(writeFile(m_folder->path() + "/config/autostart", "a file in the way"));
    QVERIFY(!utilities::setAutorun(true));
    QVERIFY(!utilities::isAutorunEnabled());
}

// Expected Exec values. A path with a blank is quoted. Inside quotes $, ` and " get a backslash,
// and the value's own escaping then doubles every backslash, so "a\b" becomes four backslashes. An
// apostrophe is left alone, and % becomes %% without quotes.
void TestDesktopRegistration::execValue_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain") << "/usr/bin/dravik"
                           << "/usr/bin/dravik %U";
    QTest::newRow("blanks") << "/opt/my programs/dravik"
                            << "\"/opt/my programs/dravik\" %U";
    QTest::newRow("shell characters")
        << "/opt/$HOME `x` \"q\" it's/dravik"
        << "\"/opt/\\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" it's/dravik\" %U";
    QTest::newRow("backslash") << "/opt/a\\b/dravik"
                               << "\"/opt/a\\\\\\\\b/dravik\" %U";
    QTest::newRow("percent") << "/opt/100%/dravik"
                             << "/opt/100%%/dravik %U";
}

void TestDesktopRegistration::execValue()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    QCOMPARE(DesktopRegistration::execValue(executable, QStringLiteral("%U")), exec);

    DesktopRegistration desktop(executable);
    // The same value must appear verbatim in the written entry, and both the entry and the
    // autostart entry must pass the validator.
    QVERIFY(desktop.makeDefault(kTorrentType));
    QVERIFY(desktop.setAutostart(true));
    QVERIFY(readFile(desktop.entryPath()).contains("\nExec=" + exec.toUtf8() + "\n"));
    verifyValid(desktop.entryPath());
    verifyValid(desktop.autostartPath());
    QVERIFY(desktop.setAutostart(false));
}

void TestDesktopRegistration::mimeAppsEdits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("associated");

    // Without a file, the association writes just the section and its line.
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[Default Applications]\n"
                                           "application/x-bittorrent=dravik.desktop\n");
    // A missing section is appended after a blank line, following the other sections.
    QTest::newRow("other sections only")
        << QByteArray("[Added Associations]\ntext/plain=a.desktop;\n")
        << QByteArray("[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
                      "application/x-bittorrent=dravik.desktop\n");
    // The new line goes at the end of the existing section, before its blank line; the rest,
    // including the missing final line break, is kept.
    QTest::newRow("section first, no final line break")
        << QByteArray("[Default Applications]\ntext/plain=a.desktop\n\n[Other]\nx=y")
        << QByteArray("[Default Applications]\ntext/plain=a.desktop\n"
                      "application/x-bittorrent=dravik.desktop\n\n[Other]\nx=y");
    // A former list of several handlers becomes a single handler.
    QTest::newRow("former list of handlers")
        << QByteArray("[Default Applications]\napplication/x-bittorrent=b.desktop;c.desktop;\n")
        << QByteArray("[Default Applications]\napplication/x-bittorrent=dravik.desktop\n");
}

// Taking the torrent type over changes one line; giving it back restores the file as it was.
void TestDesktopRegistration::mimeAppsEdits()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, associated);
    DesktopRegistration desktop;
    if (!before.isEmpty()) {
        QVERIFY(writeFile(desktop.mimeAppsPath(), before));
    }
    QVERIFY(desktop.makeDefault(kTorrentType));
    QCOMPARE(readFile(desktop.mimeAppsPath()), associated);
    QVERIFY(desktop.isDefault(kTorrentType));
    QVERIFY(desktop.restoreDefault(kTorrentType));
    // When no file existed before, undo removes the file rather than leaving an empty one.
    QCOMPARE(QFile::exists(desktop.mimeAppsPath()), !before.isEmpty());
    QCOMPARE(readFile(desktop.mimeAppsPath()), before);
    // After the undo, the type no longer counts as the program's own.
    QVERIFY(!desktop.isDefault(kTorrentType));
}

DRAVIK_TEST_MAIN(TestDesktopRegistration)
#include "tst_desktopregistration.moc"
