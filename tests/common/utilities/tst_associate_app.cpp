/*
 * Tests file and link association and autorun through RegistryKey, which init points at a fresh
 * temporary folder before each test and cleanup clears afterwards. associateAndUndo sets and then
 * unsets the program as handler for .torrent files or Magnet links, with and without admin rights.
 * It checks the machine-wide keys, the per-user keys, the recorded requests for an elevated re-run
 * and the default-handler query. Other tests cover a second association, the choice of a free
 * OpenWithList letter, and the autorun entry, including a store that cannot be written.
 */
#include "common/platform/registrykey.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/autorun.h"
#include "support/messagelog.h"
#include "support/privilegesrecorder.h"
#include "support/testmain.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

using dravik_test::PrivilegesRecorder;
using platform::RegistryKey;

namespace {

const QString kProgId = QStringLiteral("Dravik.torrent");
// This value, under the class key, keeps another program's default during association and is
// removed when that default is put back.
const QString kBackup = QStringLiteral("Dravik.torrent_backup");
const QString kClassesRoot = QStringLiteral("HKEY_CLASSES_ROOT\\");
const QString kUserClasses = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\");
// The two literals join to end in ".torrent".
const QString kFileExts = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\."
    "torrent");

QString exe()
{
    // Native separators, so the result matches the path written into the keys.
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString openCommand()
{
    // The second argument is the literal text %1, kept for the shell, so /opt/dravik gives
    // "/opt/dravik" "%1".
    return QStringLiteral("\"%1\" \"%2\"").arg(exe(), QStringLiteral("%1"));
}

// "." names a key's default value, as setValueAt uses it below.
QVariant valueAt(const QString& key, const QString& name = QStringLiteral("."))
{
    return RegistryKey(key).value(name);
}

bool isEmptyKey(const QString& key)
{
    RegistryKey k(key);
    // A key counts as empty when it has neither values nor subkeys.
    return k.childKeys().isEmpty() && k.childGroups().isEmpty();
}

void setValueAt(const QString& key, const QString& name, const QVariant& value)
{
    RegistryKey(key).setValue(name, value);
}

// What writeProgIdKeys leaves at a key.
void verifyProgIdKeys(const QString& key)
{
    // The icon value is the quoted executable followed by ",0".
    QCOMPARE(valueAt(key + QStringLiteral("\\DefaultIcon")).toString(),
             QStringLiteral("\"%1\",0").arg(exe()));
    QCOMPARE(valueAt(key + QStringLiteral("\\shell\\open")).toString(),
             QStringLiteral("Open with Dravik"));
    QCOMPARE(valueAt(key + QStringLiteral("\\shell\\open\\command")).toString(), openCommand());
}

} // namespace

class TestAssociateApp : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder, so every test starts with no
        // keys.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        RegistryKey::setFolder(m_folder->path());
        // The desktop's folders are fresh for every test too.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder->path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder->path() + QStringLiteral("/data")));
    }

    // Only the folder setting is reset here; the temporary folder lives until the next init
    // replaces it.
    void cleanup() { RegistryKey::setFolder(QString()); }

    void associateAndUndo_data()
    {
        // magnet picks the Magnet key over .torrent; the two admin flags give the rights while
        // setting and while undoing; foreignDefault is another program's ProgId found in place
        // beforehand.
        QTest::addColumn<bool>("magnet");
        QTest::addColumn<bool>("adminSets");
        QTest::addColumn<bool>("adminUndoes");
        QTest::addColumn<QString>("foreignDefault");

        QTest::newRow("torrent, admin") << false << true << true << QString();
        QTest::newRow("torrent, admin, foreign default")
            << false << true << true << QStringLiteral("Other.torrent");
        QTest::newRow("torrent, user")
            << false << false << false << QStringLiteral("Other.torrent");
        QTest::newRow("torrent, admin sets, user undoes") << false << true << false << QString();
        QTest::newRow("magnet, admin, foreign default")
            << true << true << true << QStringLiteral("Other.magnet");
        QTest::newRow("magnet, user") << true << false << false << QString();
        QTest::newRow("magnet, admin sets, user undoes") << true << true << false << QString();
    }

    void associateAndUndo()
    {
        QFETCH(bool, magnet);
        QFETCH(bool, adminSets);
        QFETCH(bool, adminUndoes);
        QFETCH(QString, foreignDefault);
        const QString name = magnet ? QStringLiteral("Magnet") : QStringLiteral(".torrent");
        const QString classKey = kClassesRoot + name;
        const QString userKey = kUserClasses + name;
        // An arbitrary window handle, checked later as the owner window of any elevation request.
        const quint64 hwnd = 0x2a;

        PrivilegesRecorder privileges(true);
        if (!foreignDefault.isEmpty()) {
            setValueAt(classKey, QStringLiteral("."), foreignDefault);
        }
        // privileges.admin gives the rights the association code sees, and privileges.requests
        // collects its requests for an elevated re-run.
        privileges.admin = adminSets;
        magnet ? utilities::setDefaultMagnetApp(hwnd) : utilities::setDefaultTorrentApp(hwnd);

        if (adminSets) {
            QVERIFY(privileges.requests.isEmpty());
            QCOMPARE(valueAt(classKey).toString(), kProgId);
            QCOMPARE(valueAt(classKey, QStringLiteral("Content Type")).toString(),
                     QStringLiteral("application/x-bittorrent"));
            // With no foreign default, the backup reads as an empty string, and the next check
            // proves it was never written.
            QCOMPARE(valueAt(classKey, kBackup).toString(), foreignDefault);
            QCOMPARE(RegistryKey(classKey).contains(kBackup), !foreignDefault.isEmpty());
            QCOMPARE(valueAt(kClassesRoot + kProgId).toString(),
                     QStringLiteral("Dravik BitTorrent Client"));
            verifyProgIdKeys(kClassesRoot + kProgId);
        } else {
            // Without rights, exactly one re-run is asked for, with the matching switch and the
            // caller's window, and the machine-wide keys stay untouched.
            QCOMPARE(privileges.requests.size(), 1);
            QCOMPARE(privileges.requests[0].arguments,
                     QStringList{magnet ? QStringLiteral("--set_as_default_magnet_app")
                                        : QStringLiteral("--set_as_default_torrent_app")});
            QCOMPARE(privileges.requests[0].ownerWindow, hwnd);
            QCOMPARE(valueAt(classKey).toString(), foreignDefault);
            QVERIFY(isEmptyKey(kClassesRoot + kProgId));
        }
        // URL Protocol is written only on the magnet key, and only when the machine-wide key was
        // written.
        QCOMPARE(RegistryKey(classKey).contains(QStringLiteral("URL Protocol")),
                 magnet && adminSets);
        // The per-user class key is written whether or not there were admin rights.
        QCOMPARE(valueAt(userKey).toString(), kProgId);
        verifyProgIdKeys(userKey);
        if (!magnet) {
            QCOMPARE(valueAt(kFileExts + QStringLiteral("\\UserChoice"), QStringLiteral("ProgId"))
                         .toString(),
                     kProgId);
            const QVariant openWithProgId =
                valueAt(kFileExts + QStringLiteral("\\OpenWithProgids"), kProgId);
            // The OpenWithProgids value must be present as an empty byte array, not as a missing
            // or string value.
            QCOMPARE(openWithProgId.type(), QVariant::ByteArray);
            QVERIFY(openWithProgId.toByteArray().isEmpty());
        }
        // The desktop's handler needs no rights: the program is the default either way.
        const bool isDefault =
            magnet ? utilities::isDefaultMagnetApp() : utilities::isDefaultTorrentApp();
        // The query passes even when only the per-user and desktop entries were written.
        QVERIFY(isDefault);

        privileges.requests.clear();
        privileges.admin = adminUndoes;
        magnet ? utilities::unsetDefaultMagnetApp(hwnd) : utilities::unsetDefaultTorrentApp(hwnd);

        if (adminUndoes) {
            QVERIFY(privileges.requests.isEmpty());
            if (foreignDefault.isEmpty()) {
                // With nothing to restore, undoing leaves the class key with no values or subkeys.
                QVERIFY(isEmptyKey(classKey));
            } else {
                QCOMPARE(valueAt(classKey).toString(), foreignDefault);
                // The foreign default is back and its backup is gone.
                QVERIFY(!RegistryKey(classKey).contains(kBackup));
            }
        } else if (adminSets) {
            // Only the elevated re-run may touch the machine-wide key.
            QCOMPARE(privileges.requests.size(), 1);
            QCOMPARE(privileges.requests[0].arguments,
                     QStringList{magnet ? QStringLiteral("--unset_as_default_magnet_app")
                                        : QStringLiteral("--unset_as_default_torrent_app")});
            QCOMPARE(privileges.requests[0].ownerWindow, hwnd);
            // Until that re-run happens, the machine-wide key still names this program.
            QCOMPARE(valueAt(classKey).toString(), kProgId);
        } else {
            // Not the default handler: nothing to elevate for.
            QVERIFY(privileges.requests.isEmpty());
            QCOMPARE(valueAt(classKey).toString(), foreignDefault);
        }
        // The per-user keys are removed whatever the rights.
        QVERIFY(isEmptyKey(userKey));
        if (!magnet) {
            QVERIFY(isEmptyKey(kFileExts));
        }
        const bool stillDefault =
            magnet ? utilities::isDefaultMagnetApp() : utilities::isDefaultTorrentApp();
        // The query fails even in the admin-sets, user-undoes case, where the machine-wide key
        // still names this program.
        QVERIFY(!stillDefault);
    }

    // A second association finds the machine-wide keys in place and leaves them alone (a value
    // step 1 does not look at keeps a change made in between); the per-user keys are written
    // again. A moved executable counts as not registered.
    void associatingTwice()
    {
        PrivilegesRecorder privileges(true);
        // The first association writes every key; the Content Type is then changed by hand.
        utilities::setDefaultTorrentApp(0);
        const QString torrentKey = kClassesRoot + QStringLiteral(".torrent");
        setValueAt(torrentKey, QStringLiteral("Content Type"), QStringLiteral("changed"));

        dravik_test::MessageLog log;
        utilities::setDefaultTorrentApp(0);
        const QStringList lines = log.messages(QtDebugMsg);
        // One associateApp debug line and no line about admin rights show that the machine-wide
        // step was skipped, so the changed Content Type survives.
        QCOMPARE(lines.filter(QStringLiteral("associateApp")).size(), 1);
        QVERIFY(lines.filter(QStringLiteral("with admin rights")).isEmpty());
        QCOMPARE(valueAt(torrentKey, QStringLiteral("Content Type")).toString(),
                 QStringLiteral("changed"));
        // The second association takes letter b and puts it first in MRUList, giving "ba".
        QCOMPARE(
            valueAt(kFileExts + QStringLiteral("\\OpenWithList"), QStringLiteral("b")).toString(),
            QStringLiteral("Dravik.exe"));
        QCOMPARE(valueAt(kFileExts + QStringLiteral("\\OpenWithList"), QStringLiteral("MRUList"))
                     .toString(),
                 QStringLiteral("ba"));
        QVERIFY(privileges.requests.isEmpty());

        const QString command = kClassesRoot + kProgId + QStringLiteral("\\shell\\open\\command");
        // A command naming another executable makes the registration count as missing.
        setValueAt(command, QStringLiteral("."), QStringLiteral("\"/old/place/dravik\" \"%1\""));
        log.clear();
        utilities::setDefaultTorrentApp(0);
        // The admin step runs once, rewriting the command and the Content Type together.
        QCOMPARE(log.messages(QtDebugMsg).filter(QStringLiteral("with admin rights")).size(), 1);
        QCOMPARE(valueAt(command).toString(), openCommand());
        QCOMPARE(valueAt(torrentKey, QStringLiteral("Content Type")).toString(),
                 QStringLiteral("application/x-bittorrent"));
        QVERIFY(utilities::isDefaultTorrentApp());
    }

    void openWithLetter_data()
    {
        QTest::addColumn<QString>("usedLetters");
        QTest::addColumn<QString>("mruList");
        QTest::addColumn<QString>("expectedLetter");
        QTest::addColumn<QString>("expectedMruList");

        // The lowest unused letter is taken and put first in MRUList; when all 26 letters are in
        // use, nothing is added and the list stays as it was.
        QTest::newRow("empty list") << QString() << QString() << "a"
                                    << "a";
        QTest::newRow("a and b in use") << "ab"
                                        << "ba"
                                        << "c"
                                        << "cba";
        QTest::newRow("gap at b") << "ac"
                                  << "ca"
                                  << "b"
                                  << "bca";
        QTest::newRow("every letter in use")
            << "abcdefghijklmnopqrstuvwxyz"
            << "zyxwvutsrqponmlkjihgfedcba" << QString() << "zyxwvutsrqponmlkjihgfedcba";
    }

    void openWithLetter()
    {
        QFETCH(QString, usedLetters);
        QFETCH(QString, mruList);
        QFETCH(QString, expectedLetter);
        QFETCH(QString, expectedMruList);
        PrivilegesRecorder privileges(true);
        const QString listKey = kFileExts + QStringLiteral("\\OpenWithList");
        {
            RegistryKey list(listKey);
            for (const QChar letter : usedLetters) {
                list.setValue(letter, QStringLiteral("other.exe"));
            }
            if (!mruList.isEmpty()) {
                list.setValue(QStringLiteral("MRUList"), mruList);
            }
        }
        utilities::setDefaultTorrentApp(0);

        RegistryKey list(listKey);
        QCOMPARE(list.value(QStringLiteral("MRUList")).toString(), expectedMruList);
        // Splitting on an empty separator with SkipEmptyParts yields single letters, so "ab" gives
        // a and b.
        QStringList expectedKeys = usedLetters.split(QString(), Qt::SkipEmptyParts);
        if (!expectedLetter.isEmpty()) {
            QCOMPARE(list.value(expectedLetter).toString(), QStringLiteral("Dravik.exe"));
            expectedKeys << expectedLetter;
        }
        expectedKeys << QStringLiteral("MRUList");
        QStringList keys = list.childKeys();
        keys.sort();
        expectedKeys.sort();
        // After sorting, the keys must be exactly the old letters, the new letter and MRUList.
        QCOMPARE(keys, expectedKeys);
        for (const QChar letter : usedLetters) {
            // Other programs' letters keep their values.
            QCOMPARE(list.value(letter).toString(), QStringLiteral("other.exe"));
        }
    }

    void autorun()
    {
        // A fresh folder starts with no autorun entry.
        QVERIFY(!utilities::isAutorunEnabled());
        QVERIFY(utilities::setAutorun(true));
        QVERIFY(utilities::isAutorunEnabled());
        const QString runKey =
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        // Splitting the stored command line must give the executable and the -autorun switch as
        // two arguments.
        QCOMPARE(QProcess::splitCommand(valueAt(runKey, QStringLiteral("Dravik")).toString()),
                 (QStringList{exe(), QStringLiteral("-autorun")}));
        QVERIFY(utilities::setAutorun(false));
        QVERIFY(!utilities::isAutorunEnabled());
        QVERIFY(!RegistryKey(runKey).contains(QStringLiteral("Dravik")));

        // A path with blanks still starts that executable with the switch.
        const QString spaced = QStringLiteral("/opt/my programs/Dravik 2/dravik");
        // The quoting keeps a path with blanks together as one argument.
        QCOMPARE(QProcess::splitCommand(utilities::autorunCommandLine(spaced)),
                 (QStringList{spaced, QStringLiteral("-autorun")}));

        // A store that cannot be written is reported.
        QFile blocker(m_folder->path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Pointing the store at a plain file makes writes fail: setAutorun returns false and no
        // entry appears.
        RegistryKey::setFolder(blocker.fileName());
        QVERIFY(!utilities::setAutorun(true));
        QVERIFY(!utilities::isAutorunEnabled());
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

DRAVIK_TEST_MAIN(TestAssociateApp)
#include "tst_associate_app.moc"
