/*
 * Exercises RegistryKey, which keeps Windows-style registry paths as INI hive files in a folder
 * set through the static setFolder. init points each test at a fresh temporary folder, and cleanup
 * sets an empty folder again, which the default-folder test shows falls back to a folder under
 * XDG_CONFIG_HOME. Values written under one path are read back through parent and child paths to
 * show they share one hive file. The classes-root test changes the recorded administrator state
 * between writes to show which hive refuses writes without rights.
 */
#include "common/platform/registrykey.h"
#include "support/privilegesrecorder.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using platform::RegistryKey;

class TestRegistryKey : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A new temporary folder per test keeps one test's hive files out of the next; the
        // unique_ptr lets init replace the previous one.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        RegistryKey::setFolder(m_folder->path() + QStringLiteral("/registry"));
    }

    // An empty folder restores the default, so later tests never write into a temporary folder
    // that has been removed.
    void cleanup() { RegistryKey::setFolder(QString()); }

    void defaultFolderIsUnderTheUsersConfig()
    {
        RegistryKey::setFolder(QString());
        QCOMPARE(RegistryKey::folder(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Dravik/registry"));
    }

    // Paths, sub-keys and the "." default value meet in one hive file inside the folder, and
    // nothing lands in the working folder (where Qt's native format would put it here).
    void keysMapToHiveFiles()
    {
        // The working folder is switched to an empty temporary one, so any file written relative
        // to it is caught by the emptiness check below.
        QTemporaryDir working;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        {
            // The key lives in its own block, so it is gone before the folder contents are
            // checked.
            RegistryKey key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.torrent"));
            key.setValue(QStringLiteral("."), QStringLiteral("Dravik.torrent"));
            // The backslash group path becomes nested groups, which the reads below address with
            // slashes, as ".torrent/shell/open/.".
            key.beginGroup(QStringLiteral("shell\\open"));
            key.setValue(QStringLiteral("."), QStringLiteral("Open"));
            key.endGroup();
            key.setValue(QStringLiteral("Content Type"),
                         QStringLiteral("application/x-bittorrent"));
            QCOMPARE(key.status(), QSettings::NoError);
        }
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(
            QDir(working.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // All three writes, at two depths of one path, end in the single file named after the
        // hive.
        QCOMPARE(QDir(RegistryKey::folder()).entryList(QDir::Files),
                 QStringList{QStringLiteral("HKEY_CURRENT_USER.ini")});

        RegistryKey classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"));
        QCOMPARE(classes.value(QStringLiteral(".torrent/.")).toString(),
                 QStringLiteral("Dravik.torrent"));
        QCOMPARE(classes.value(QStringLiteral(".torrent/shell/open/.")).toString(),
                 QStringLiteral("Open"));
        RegistryKey open(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.torrent\\shell\\open"));
        QCOMPARE(open.value(QStringLiteral(".")).toString(), QStringLiteral("Open"));

        RegistryKey torrent(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\.torrent"));
        QCOMPARE(torrent.childGroups(), QStringList{QStringLiteral("shell")});
        // Removing the empty key clears every value and sub-key under this key, as seen from the
        // key itself and from its parent.
        torrent.remove(QString());
        QVERIFY(torrent.childKeys().isEmpty());
        QVERIFY(torrent.childGroups().isEmpty());
        QVERIFY(!classes.contains(QStringLiteral(".torrent/shell/open/.")));
    }

    void classesRootNeedsAdministratorRights_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::newRow("administrator") << true;
        QTest::newRow("user") << false;
    }

    void classesRootNeedsAdministratorRights()
    {
        QFETCH(bool, admin);
        // The recorder starts with administrator rights so that the preparing write lands; the
        // row's state is set only afterwards.
        dravik_test::PrivilegesRecorder privileges(true);
        {
            RegistryKey prepared(QStringLiteral("HKEY_CLASSES_ROOT\\Magnet"));
            prepared.setValue(QStringLiteral("."), QStringLiteral("Other"));
        }
        privileges.admin = admin;

        RegistryKey machine(QStringLiteral("HKEY_CLASSES_ROOT\\Magnet"));
        machine.setValue(QStringLiteral("."), QStringLiteral("Dravik.torrent"));
        machine.setValue(QStringLiteral("URL Protocol"), QString());
        // Without rights the write fails with AccessError and the prepared value stays, as the
        // fresh key read next shows.
        QCOMPARE(machine.status(), admin ? QSettings::NoError : QSettings::AccessError);
        QCOMPARE(RegistryKey(QStringLiteral("HKEY_CLASSES_ROOT\\Magnet"))
                     .value(QStringLiteral("."))
                     .toString(),
                 admin ? QStringLiteral("Dravik.torrent") : QStringLiteral("Other"));
        QCOMPARE(machine.contains(QStringLiteral("URL Protocol")), admin);
        // Without rights the removal is refused too, so "." is still there.
        machine.remove(QString());
        QCOMPARE(machine.contains(QStringLiteral(".")), !admin);

        // The per-user hive stays writable either way.
        RegistryKey user(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\Magnet"));
        user.setValue(QStringLiteral("."), QStringLiteral("Dravik.torrent"));
        QCOMPARE(user.status(), QSettings::NoError);
    }

    // A folder that cannot be created: the write is reported, not lost in silence.
    void unwritableFolderReportsAnError()
    {
        // A plain file in the way makes it impossible to create the registry folder beneath it.
        QFile blocker(m_folder->path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RegistryKey::setFolder(blocker.fileName() + QStringLiteral("/registry"));
        RegistryKey key(QStringLiteral("HKEY_CURRENT_USER\\Software"));
        key.setValue(QStringLiteral("x"), 1);
        QCOMPARE(key.status(), QSettings::AccessError);
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

DRAVIK_TEST_MAIN(TestRegistryKey)
#include "tst_registrykey.moc"
