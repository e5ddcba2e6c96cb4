/*
 * Tests the settings dialog by driving a shown instance with real clicks and key presses, then
 * checking widget states, stored settings, desktop registration and the shared torrent session.
 * init gives each test empty settings plus its own registry and desktop config folders under a
 * fresh temporary folder. open() builds and shows a dialog and lets its queued port checks run.
 * Message boxes and file choosers open nested event loops, and whenModal answers them with timers
 * that fire inside those loops. The binary also re-runs itself so that printRandomPorts can print
 * port sequences from child processes.
 */
#include "app/dravikstyle.h"
#include "common/platform/desktopregistration.h"
#include "common/platform/registrykey.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/autorun.h"
#include "common/utilities/configurableproxyfactory.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "dialogs/preferences.h"
#include "support/messagelog.h"
#include "support/privilegesrecorder.h"
#include "support/testenvironment.h"
#include "support/testfiles.h"
#include "torrent/torrentfixture.h"
#include "torrent/torrentmanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <QUdpSocket>

#include <cerrno>
#include <functional>
#include <linux/capability.h>
#include <memory>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

using utilities::readSetting;
using utilities::Setting;

namespace {

// The program's application object is translatable; so is the test's.
class TranslatableApplication : public QApplication, public utilities::Translatable
{
public:
    using QApplication::QApplication;
};

// Finds a descendant by object name and aborts the whole run with qFatal if none exists, so a
// renamed widget stops the tests at once instead of crashing on a null pointer.
template <typename T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found) {
        qFatal("no child %s", name);
    }
    return found;
}

// A click on the check box's indicator, where a user clicks.
void clickCheckBox(QCheckBox* box)
{
    // The style computes where the indicator sits for this box, so the click lands where the style
    // draws it.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// A click on the radio button's indicator: a click beyond its text misses it.
void clickRadioButton(QRadioButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator =
        button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// Calls answer once for the first active modal widget that is not a Preferences dialog. Until then
// it re-arms a 10 ms single-shot timer, and it keeps polling as long as an event loop runs.
void pollForModal(const std::function<void(QWidget*)>& answer)
{
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && !qobject_cast<Preferences*>(modal)) {
        answer(modal);
    } else {
        QTimer::singleShot(10, [answer] { pollForModal(answer); });
    }
}

// Answers the next modal window other than the dialog itself.
void whenModal(std::function<void(QWidget*)> answer)
{
    // The zero timer fires once the click has returned into an event loop, which for a modal
    // dialog is that dialog's own loop.
    QTimer::singleShot(0, [answer] { pollForModal(answer); });
}

// A port that is free on 127.0.0.1 for TCP and UDP right now.
int freePort()
{
    // Lets the system pick a TCP port on loopback, frees it, and keeps it only if checkPort also
    // accepts it. Otherwise it tries again, and it gives 0 when even listening fails.
    for (;;) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return 0;
        }
        const int port = server.serverPort();
        server.close();
        if (utilities::checkPort(unsigned(port))) {
            return port;
        }
    }
}

QStringList storedKeys()
{
    // Every key in the default settings store. Tests compare these lists to prove that nothing was
    // written.
    return QSettings().allKeys();
}

// A port below the system's first unprivileged one.
const int kReservedPort = 80;

// While it lives, this thread binds as a user without administrator rights: the right to bind
// ports below 1024 (which root and the tests' network namespace have) is out of its effective
// capabilities. refusesReservedPorts() tells whether the system then refuses them, as it does such
// a user.
class WithoutBindPrivilege
{
public:
    // m_changed is true only when the capability was dropped, so the destructor restores only what
    // it changed.
    WithoutBindPrivilege() : m_changed(change(false)) {}
    ~WithoutBindPrivilege()
    {
        if (m_changed) {
            change(true);
        }
    }

    bool refusesReservedPorts() const
    {
        // EACCES from the bind check means the bind was refused for lack of privilege, as an
        // ordinary user's would be.
        return utilities::portBindError(kReservedPort, utilities::SocketType::Stream) == EACCES;
    }

private:
    static bool change(bool allowed)
    {
        // A version 3 header with pid 0 addresses the calling thread. Its capability sets span
        // _LINUX_CAPABILITY_U32S_3 words of 32 bits.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0) {
            return false;
        }
        // The capability number divided by 32 picks the word and its remainder picks the bit. For
        // example, number 10 gives word 0 and the bit 1 << 10.
        const unsigned bit = 1u << (CAP_NET_BIND_SERVICE % 32);
        __user_cap_data_struct& word = data[CAP_NET_BIND_SERVICE / 32];
        // Dropping clears only the effective bit and leaves the permitted one. Restoring sets the
        // effective bit only if the permitted set still holds it.
        word.effective = allowed ? word.effective | (word.permitted & bit) : word.effective & ~bit;
        return syscall(SYS_capset, &header, data) == 0;
    }

    bool m_changed;
};

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensUnchanged_data();
    void opensUnchanged();
    void editsEnableApply_data();
    void editsEnableApply();
    void portTextSelectsManualMode();
    void portCheck_data();
    void portCheck();
    void proxyAddressValidator_data();
    void proxyAddressValidator();
    void refusedApplyStoresNothing_data();
    void refusedApplyStoresNothing();
    void okWithoutEditsStoresNothing();
    void missingFolderIsCreated();
    void applyReachesSession();
    void proxyChangeSignal_data();
    void proxyChangeSignal();
    void folderChooser();
    void resetWarnings_data();
    void resetWarnings();
    void associationsAndAutorun();
    void languageSwitch();
    void languageComboSwitchesPages();
    void randomPorts();
    void randomPortsDifferBetweenProcesses();
    void printRandomPorts(); // run by the test above in child processes
    void lookOfPages();

private:
    std::unique_ptr<Preferences> open();

    // A new temporary folder for every test. The settings, the registry and the desktop files all
    // live under it.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Records the requests for elevated rights instead of starting them.
    std::unique_ptr<dravik_test::PrivilegesRecorder> m_privileges;
    QStringList m_messages;
};

void TestPreferences::initTestCase()
{
    dravik_test::installLoopbackSession();
}

void TestPreferences::init()
{
    // Everything below points the dialog's storage into this test's own folder, so no test sees
    // another's results or the real user's files.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QSettings().clear();
    // The cleared store is written out before any dialog reads it.
    QSettings().sync();
    platform::RegistryKey::setFolder(m_folder->path() + "/registry");
    // The XDG folders decide where desktop entries and autostart files are written, so the
    // association and autorun tests stay inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder->path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder->path() + "/data"));
    // No elevated re-run is started, whatever the dialog switches.
    m_privileges = std::make_unique<dravik_test::PrivilegesRecorder>(false);
    m_messages.clear();
}

void TestPreferences::cleanup()
{
    m_privileges.reset();
    platform::RegistryKey::setFolder(QString());
}

std::unique_ptr<Preferences> TestPreferences::open()
{
    // No parent: the unique_ptr alone owns the dialog and deletes it at the end of the test.
    auto dialog = std::make_unique<Preferences>(nullptr);
    dialog->show();
    // The queued port checks.
    QCoreApplication::processEvents();
    return dialog;
}

void TestPreferences::opensUnchanged_data()
{
    QTest::addColumn<bool>("autoPort");
    QTest::addColumn<bool>("busyPort");
    QTest::addColumn<bool>("labelShown");

    // In automatic mode a busy stored port shows no red label, because only manual mode checks the
    // port.
    QTest::newRow("automatic") << true << true << false;
    QTest::newRow("manual, free port") << false << false << false;
    QTest::newRow("manual, busy port") << false << true << true;
}

void TestPreferences::opensUnchanged()
{
    QFETCH(bool, autoPort);
    QFETCH(bool, busyPort);
    QFETCH(bool, labelShown);
    // The holder keeps its port busy for the whole test, so the busy row really has a busy port.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    utilities::writeSetting(Setting::TorrentsPortIsAuto, autoPort);
    // freePort can return 0 if listening fails.
    utilities::writeSetting(Setting::TorrentsPort, busyPort ? holder.serverPort() : freePort());

    auto dialog = open();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    // The dialog opens at a fixed size of 605 by 440.
    QCOMPARE(dialog->size(), QSize(605, 440));
    QCOMPARE(child<QTabWidget>(dialog.get(), "tabWidget")->currentIndex(), 0);
    QVERIFY(!child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
    QCOMPARE(child<QRadioButton>(dialog.get(), "radioTorrentPortAuto")->isChecked(), autoPort);
    QCOMPARE(child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->isEnabled(), !autoPort);
    QCOMPARE(child<QPushButton>(dialog.get(), "torrentRandomPortButton")->isEnabled(), !autoPort);
    // The port check may finish after open() returns, so the test waits for the label.
    QTRY_COMPARE(child<QLabel>(dialog.get(), "label_portNumberInvalid")->isHidden(), !labelShown);
    QVERIFY(!child<QLineEdit>(dialog.get(), "leProxyAddress")->isEnabled());
    QVERIFY(dialog->findChild<QComboBox*>("comboBoxLanguage")->count() >= 1);
}

void TestPreferences::editsEnableApply_data()
{
    QTest::addColumn<QString>("control");

    QTest::newRow("typed folder") << "leFolder";
    QTest::newRow("maximum downloads box") << "maximumNumberLoads";
    QTest::newRow("bandwidth box") << "cbTrafficLimit";
    QTest::newRow("tray notices box") << "cbHideAllTrayNotification";
    QTest::newRow("autorun box") << "startDravikOnStartingWindows";
    QTest::newRow("proxy box") << "chbUseProxy";
    QTest::newRow("upload limit spin") << "torrentSpeedUploadLimitSpin";
    QTest::newRow("manual port button") << "radioTorrentPortManual";
}

void TestPreferences::editsEnableApply()
{
    QFETCH(QString, control);
    auto dialog = open();
    auto* apply = child<QPushButton>(dialog.get(), "buttonApply");
    QVERIFY(!apply->isEnabled());
    QWidget* widget = dialog->findChild<QWidget*>(control);
    QVERIFY(widget);
    // Each control sits directly on its tab page, so its parent is the page to show before the
    // click.
    QWidget* page = widget->parentWidget();
    child<QTabWidget>(dialog.get(), "tabWidget")->setCurrentWidget(page);
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        const bool before = box->isChecked();
        clickCheckBox(box);
        QCOMPARE(box->isChecked(), !before);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setFocus();
        QTest::keyClicks(edit, "x");
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        // One step up changes the value and emits valueChanged, just as an arrow click would.
        spin->stepUp();
    } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        QTest::mouseClick(radio, Qt::LeftButton);
        QVERIFY(radio->isChecked());
    }
    QVERIFY(apply->isEnabled());

    // Toggling the downloads box disables the count box. The bandwidth box and the proxy box
    // enable the fields that depend on them.
    if (control == "maximumNumberLoads") {
        QVERIFY(!child<QSpinBox>(dialog.get(), "sbMaxNum")->isEnabled());
    } else if (control == "cbTrafficLimit") {
        QVERIFY(child<QSpinBox>(dialog.get(), "sbTrafficLimit")->isEnabled());
    } else if (control == "chbUseProxy") {
        QVERIFY(child<QLineEdit>(dialog.get(), "leProxyAddress")->isEnabled());
        QVERIFY(child<QLineEdit>(dialog.get(), "leProxyPort")->isEnabled());
    }
}

void TestPreferences::portTextSelectsManualMode()
{
    auto dialog = open();
    auto* edit = child<QLineEdit>(dialog.get(), "torrentPortSettingEdit");
    QVERIFY(child<QRadioButton>(dialog.get(), "radioTorrentPortAuto")->isChecked());
    // setText alone, with no key press, is enough to switch the dialog to manual mode.
    edit->setText(QString::number(freePort()));
    QVERIFY(child<QRadioButton>(dialog.get(), "radioTorrentPortManual")->isChecked());
    QVERIFY(edit->isEnabled());
    QVERIFY(child<QPushButton>(dialog.get(), "torrentRandomPortButton")->isEnabled());
    QVERIFY(child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
}

void TestPreferences::portCheck_data()
{
    QTest::addColumn<QString>("port"); // "tcp" and "udp" take a port held by a socket
    QTest::addColumn<QString>("reason");

    // Zero, an empty field and 70000 all give the same out-of-bounds reason.
    QTest::newRow("zero") << "0"
                          << "Port is out bounds.";
    QTest::newRow("empty") << ""
                           << "Port is out bounds.";
    QTest::newRow("above range") << "70000"
                                 << "Port is out bounds.";
    QTest::newRow("held for TCP") << "tcp"
                                  << "This TCP port is already in use.";
    QTest::newRow("held for UDP") << "udp"
                                  << "This UDP port is already in use.";
    QTest::newRow("reserved for the administrator")
        << "reserved"
        << "Only the system administrator may use this port.";
    // The session's own port is accepted although it is busy.
    QTest::newRow("the session's own") << "session" << QString();
    QTest::newRow("free") << "free" << QString();
}

// In manual mode the red label shows exactly the ports that the check refuses, with its reason.
void TestPreferences::portCheck()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTcpServer tcp;
    QUdpSocket udp;
    // The privilege drop exists only for the reserved row. It is undone when the function returns,
    // after the dialog has been destroyed.
    std::optional<WithoutBindPrivilege> user;
    if (port == "reserved") {
        user.emplace();
        // If binding port 80 still succeeds without the capability, the system cannot show the
        // refusal, so the row is skipped.
        if (!user->refusesReservedPorts()) {
            QSKIP("the system lets anyone bind low ports");
        }
        port = QString::number(kReservedPort);
    } else if (port == "tcp") {
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        port = QString::number(tcp.serverPort());
    } else if (port == "udp") {
        const int free = freePort();
        // The port is bound for UDP only, so the reason must name UDP and not TCP.
        QVERIFY(udp.bind(QHostAddress::LocalHost, quint16(free)));
        port = QString::number(free);
    } else if (port == "session") {
        QVERIFY(TorrentManager::instance()->isListening());
        port = QString::number(TorrentManager::instance()->listenPort());
        // checkPort refuses the session's port, so the dialog's acceptance further down must come
        // from knowing that port as the session's own.
        QVERIFY(!utilities::checkPort(port.toUInt()));
    } else if (port == "free") {
        port = QString::number(freePort());
    }

    auto dialog = open();
    auto* edit = child<QLineEdit>(dialog.get(), "torrentPortSettingEdit");
    // Setting "1" first makes the next setText a real change, even when the row's text equals the
    // field's current text, such as the empty row.
    edit->setText(QStringLiteral("1"));
    edit->setText(port);
    QVERIFY(child<QRadioButton>(dialog.get(), "radioTorrentPortManual")->isChecked());
    QTRY_COMPARE(child<QLabel>(dialog.get(), "label_portNumberInvalid")->isHidden(),
                 reason.isEmpty());

    bool ok = false;
    const char* given = nullptr;
    // Calls the dialog's check by name with an out parameter for the reason. An accepted port
    // leaves the reason null, which compares equal to an empty QString.
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "checkPortOk", Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, ok), Q_ARG(int, edit->text().toInt()),
                                      Q_ARG(const char**, &given)));
    QCOMPARE(ok, reason.isEmpty());
    QCOMPARE(QString::fromLatin1(given), reason);

    // Back to automatic mode: any text is fine.
    clickRadioButton(child<QRadioButton>(dialog.get(), "radioTorrentPortAuto"));
    QTRY_VERIFY(child<QLabel>(dialog.get(), "label_portNumberInvalid")->isHidden());
}

void TestPreferences::proxyAddressValidator_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("acceptable");

    // The validator takes dotted quads whose octets run from 0 to 255, leading zeros included, and
    // rejects host names and short forms.
    QTest::newRow("private address") << "192.168.0.1" << true;
    QTest::newRow("all 255") << "255.255.255.255" << true;
    QTest::newRow("leading zero") << "010.0.0.1" << true;
    QTest::newRow("octet 256") << "256.1.1.1" << false;
    QTest::newRow("three octets") << "10.0.0" << false;
    QTest::newRow("host name") << "proxy.example" << false;
}

void TestPreferences::proxyAddressValidator()
{
    QFETCH(QString, address);
    QFETCH(bool, acceptable);
    auto dialog = open();
    const QValidator* validator = child<QLineEdit>(dialog.get(), "leProxyAddress")->validator();
    QVERIFY(validator);
    int position = 0;
    QCOMPARE(validator->validate(address, position) == QValidator::Acceptable, acceptable);
}

void TestPreferences::refusedApplyStoresNothing_data()
{
    QTest::addColumn<QString>("folder"); // relative to the test's folder unless it starts with /
    QTest::addColumn<QString>("port");   // empty: automatic mode
    QTest::addColumn<QString>("proxyAddress");
    QTest::addColumn<QString>("proxyPort");
    QTest::addColumn<QString>("message"); // what the message box says, %folder and %port filled
    QTest::addColumn<QString>("page");

    // %folder and %port are placeholders filled in for each row before comparing.
    const QString noWrite =
        "The folder \"%folder\" cannot be used, as there is no write access for Dravik BitTorrent "
        "Client. Please choose another one.";
    const QString notMade = "The folder \"%folder\" cannot be created. Please change.";
    const QString badPort =
        "The port number is not valid. Please enter new or Set port automatically.";
    // "file" is a plain file made by this test, so no folder can be created under it.
    QTest::newRow("folder under a file")
        << "file/sub" << QString() << QString() << QString() << notMade << "general";
    // Shown as typed, not as markup.
    QTest::newRow("folder with markup")
        << "file/<b>sub</b>" << QString() << QString() << QString() << notMade << "general";
    QTest::newRow("relative folder")
        << "~relative/downloads" << QString() << QString() << QString()
        << "The folder \"%folder\" is not a full path. Please enter the whole path of the folder "
           "or choose it with Change."
        << "general";
    QTest::newRow("no folder") << "" << QString() << QString() << QString()
                               << "Please enter the download folder or choose it with Change."
                               << "general";
    // /proc/1 exists but cannot be written to.
    QTest::newRow("folder without write access")
        << "/proc/1" << QString() << QString() << QString() << noWrite << "general";
    QTest::newRow("manual port 0") << "downloads"
                                   << "0" << QString() << QString() << badPort << "torrents";
    QTest::newRow("manual port empty") << "downloads"
                                       << "" << QString() << QString() << badPort << "torrents";
    QTest::newRow("manual port 70000")
        << "downloads"
        << "70000" << QString() << QString() << badPort << "torrents";
    // The reason comes from the check.
    QTest::newRow("manual port busy")
        << "downloads"
        << "busy" << QString() << QString()
        << "The port %port cannot be used. This TCP port is already in use. Please enter another "
           "port or choose \"Set port automatically\"."
        << "torrents";
    QTest::newRow("manual port reserved")
        << "downloads"
        << "reserved" << QString() << QString()
        << "The port %port cannot be used. Only the system administrator may use this port. "
           "Please enter another port or choose \"Set port automatically\"."
        << "torrents";
    QTest::newRow("proxy without host") << "downloads" << QString() << ""
                                        << "1080"
                                        << "Enter a valid proxy address."
                                        << "proxy";
    QTest::newRow("proxy address of three parts") << "downloads" << QString() << "10.0.0"
                                                  << "1080"
                                                  << "Enter a valid proxy address."
                                                  << "proxy";
    QTest::newRow("proxy port 0") << "downloads" << QString() << "127.0.0.1"
                                  << "0"
                                  << "Enter a valid proxy port."
                                  << "proxy";
    QTest::newRow("proxy port 70000") << "downloads" << QString() << "127.0.0.1"
                                      << "70000"
                                      << "Enter a valid proxy port."
                                      << "proxy";
}

// Apply and OK check first: a refused folder, port or proxy writes nothing at all, and both say
// why on the page that holds the value.
void TestPreferences::refusedApplyStoresNothing()
{
    QFETCH(QString, folder);
    QFETCH(QString, port);
    QFETCH(QString, proxyAddress);
    QFETCH(QString, proxyPort);
    QFETCH(QString, message);
    QFETCH(QString, page);
    QVERIFY(dravik_test::writeFile(m_folder->path() + "/file", "x"));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    std::optional<WithoutBindPrivilege> user;
    if (port == "busy") {
        port = QString::number(holder.serverPort());
    } else if (port == "reserved") {
        user.emplace();
        if (!user->refusesReservedPorts()) {
            QSKIP("the system lets anyone bind low ports");
        }
        port = QString::number(kReservedPort);
    }
    // Empty, absolute and "~" paths are used as given, and any other path goes under the test
    // folder. For example, "file/sub" becomes <test folder>/file/sub, while "~relative/downloads"
    // stays as it is.
    const QString path = folder.isEmpty() || folder.startsWith('/') || folder.startsWith('~')
                             ? folder
                             : m_folder->path() + '/' + folder;
    // The message shows the cleaned path, so the expected text is built from QDir::cleanPath of
    // the typed path.
    const QString text =
        QString(message).replace("%folder", QDir::cleanPath(path)).replace("%port", port);

    auto dialog = open();
    // The baseline is taken after open(), so anything written while the dialog opened is not
    // counted.
    const QStringList keysBefore = storedKeys();
    child<QLineEdit>(dialog.get(), "leFolder")->setText(path);
    // A null port means automatic mode and leaves the field alone. An empty but non-null "" still
    // types into the field and so selects manual mode with an empty port.
    if (!port.isNull()) {
        child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText("1");
        child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText(port);
    }
    if (!proxyAddress.isNull()) {
        clickCheckBox(child<QCheckBox>(dialog.get(), "chbUseProxy"));
        child<QLineEdit>(dialog.get(), "leProxyAddress")->setText(proxyAddress);
        child<QLineEdit>(dialog.get(), "leProxyPort")->setText(proxyPort);
    }
    // Toggling the bandwidth box changes an unrelated value, so a refusal is caused only by the
    // row's folder, port or proxy.
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbTrafficLimit"));

    // Apply and OK run the same checks, so both must refuse with the same message and write
    // nothing.
    for (const char* button : {"buttonApply", "buttonOK"}) {
        // Each starts from the first page, so the page shown is the refusal's.
        child<QTabWidget>(dialog.get(), "tabWidget")->setCurrentIndex(0);
        QStringList shown;
        // Records the title and text of each modal that appears, "?" for one that is not a message
        // box, and a flag when the box does not use plain text. The markup row therefore shows its
        // tags literally.
        whenModal([&shown](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            shown << (box ? box->windowTitle() + '|' + box->text() : QStringLiteral("?"));
            if (box && box->textFormat() != Qt::PlainText) {
                shown << QStringLiteral("not plain text");
            }
            modal->close();
        });
        QSignalSpy applied(dialog.get(), &Preferences::newPreferencesApply);
        QTest::mouseClick(child<QPushButton>(dialog.get(), button), Qt::LeftButton);
        QTRY_VERIFY(!shown.isEmpty());
        // Exactly one entry: a single plain-text box with the expected title and text.
        QCOMPARE(shown, QStringList("Dravik BitTorrent Client|" + text));
        QCOMPARE(child<QTabWidget>(dialog.get(), "tabWidget")->currentWidget()->objectName(), page);
        // A refusal leaves the dialog open, emits no apply signal, writes no key and keeps Apply
        // enabled.
        QVERIFY(dialog->isVisible());
        QCOMPARE(applied.count(), 0);
        QCOMPARE(storedKeys(), keysBefore);
        QVERIFY(child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
    }
    // No folder appears under the planted file after either refusal.
    QVERIFY(!QFileInfo::exists(m_folder->path() + "/file/sub"));
}

void TestPreferences::okWithoutEditsStoresNothing()
{
    auto dialog = open();
    QSignalSpy applied(dialog.get(), &Preferences::newPreferencesApply);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonOK"), Qt::LeftButton);
    // OK without edits accepts and closes the dialog but emits nothing and writes no key at all.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(applied.count(), 0);
    QVERIFY(storedKeys().isEmpty());
}

void TestPreferences::missingFolderIsCreated()
{
    // Two missing levels: OK must create both of them.
    const QString folder = m_folder->path() + "/not/yet";
    auto dialog = open();
    child<QLineEdit>(dialog.get(), "leFolder")->setText(folder);
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbTrafficLimit"));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonOK"), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(folder).isDir());
    // The stored folder is exactly the typed one.
    QCOMPARE(readSetting(Setting::VideoFolder).toString(), folder);
    // The write test leaves nothing behind.
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot));
}

// The values reach the running parts: the session's port and limits, the proxy of the session
// and of plain downloads, the scheduler's settings.
void TestPreferences::applyReachesSession()
{
    TorrentManager* torrents = TorrentManager::instance();
    const int port = freePort();
    QVERIFY(port != torrents->listenPort());
    // The doubled slash and the trailing "./" are cleaned when stored (.../new/downloads) but
    // shown with a trailing slash in the edit.
    const QString folder = m_folder->path() + "/new//downloads/./";
    // A planted link named "test" must not get a target.
    QVERIFY(QDir().mkpath(m_folder->path() + "/new/downloads"));
    // The link points to a "target" that does not exist. After Apply it still does not exist, so
    // the folder's write test never writes through the link.
    QVERIFY(QFile::link(m_folder->path() + "/target", m_folder->path() + "/new/downloads/test"));

    auto dialog = open();
    // Connected so that a proxy change would reach the shared session.
    connect(dialog.get(), &Preferences::onProxySettingsChanged, torrents,
            &TorrentManager::onProxySettingsChanged);
    QSignalSpy applied(dialog.get(), &Preferences::newPreferencesApply);
    QSignalSpy proxyChanged(dialog.get(), &Preferences::onProxySettingsChanged);
    child<QLineEdit>(dialog.get(), "leFolder")->setText(folder);
    child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText(QString::number(port));
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbTrafficLimit"));
    // 300 KB/s reaches the session as 300 * 1024 bytes a second, and the upload limit of 40 as 40
    // * 1024.
    child<QSpinBox>(dialog.get(), "sbTrafficLimit")->setValue(300);
    clickCheckBox(child<QCheckBox>(dialog.get(), "torrentSpeedLimitedCheckbox"));
    child<QSpinBox>(dialog.get(), "torrentSpeedUploadLimitSpin")->setValue(40);
    child<QSpinBox>(dialog.get(), "sbMaxNum")->setValue(2);
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbHideAllTrayNotification"));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);

    QCOMPARE(applied.count(), 1);
    // The proxy was not touched, so no proxy signal is emitted.
    QCOMPARE(proxyChanged.count(), 0);
    // A successful Apply disables Apply and leaves the dialog open.
    QVERIFY(!child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
    QVERIFY(dialog->isVisible());
    QVERIFY(!QFileInfo::exists(m_folder->path() + "/target"));
    QCOMPARE(QDir(m_folder->path() + "/new/downloads")
                 .entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"test"});

    QVERIFY(torrents->isListening());
    QCOMPARE(int(torrents->listenPort()), port);
    QVERIFY(!readSetting(Setting::TorrentsPortIsAuto).toBool());
    QCOMPARE(readSetting(Setting::TorrentsPort).toInt(), port);
    const lt::settings_pack session = torrents->session().get_settings();
    QCOMPARE(session.get_int(lt::settings_pack::download_rate_limit), 300 * 1024);
    QCOMPARE(session.get_int(lt::settings_pack::upload_rate_limit), 40 * 1024);
    QCOMPARE(utilities::maxSimultaneousDownloads(), 2);
    QCOMPARE(utilities::trafficLimitKbs(), 300);
    QVERIFY(!readSetting(Setting::ShowSysTrayNotifications).toBool());
    QCOMPARE(readSetting(Setting::VideoFolder).toString(), m_folder->path() + "/new/downloads");
    QCOMPARE(child<QLineEdit>(dialog.get(), "leFolder")->text(),
             m_folder->path() + "/new/downloads/");
    // A port a socket holds now is refused, although the session listened on one a moment ago.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")
        ->setText(QString::number(holder.serverPort()));
    QString refusal;
    whenModal([&refusal](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        refusal = box ? box->text() : QStringLiteral("?");
        modal->close();
    });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);
    // The refusal names the held port, and the count of applies and the session's port stay as
    // they were.
    QVERIFY2(refusal.startsWith(QStringLiteral("The port %1 cannot be used. This TCP port is "
                                               "already in use.")
                                    .arg(holder.serverPort())),
             qPrintable(refusal));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(int(torrents->listenPort()), port);

    // Limits off lift the session's limits; the automatic mode leaves the port alone, and a
    // port text that is no port is stored as 6881. The proxy reaches the session and plain
    // downloads.
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbTrafficLimit"));
    clickCheckBox(child<QCheckBox>(dialog.get(), "torrentSpeedLimitedCheckbox"));
    child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText("0");
    clickRadioButton(child<QRadioButton>(dialog.get(), "radioTorrentPortAuto"));
    clickCheckBox(child<QCheckBox>(dialog.get(), "chbUseProxy"));
    child<QLineEdit>(dialog.get(), "leProxyAddress")->setText("127.0.0.1");
    child<QLineEdit>(dialog.get(), "leProxyPort")->setText("1080");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonOK"), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(applied.count(), 2);
    QCOMPARE(proxyChanged.count(), 1);
    QVERIFY(readSetting(Setting::TorrentsPortIsAuto).toBool());
    QCOMPARE(readSetting(Setting::TorrentsPort).toInt(), 6881);
    const lt::settings_pack after = torrents->session().get_settings();
    // Automatic mode left the session listening on loopback at the earlier manual port.
    QCOMPARE(QString::fromStdString(after.get_str(lt::settings_pack::listen_interfaces)),
             QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(after.get_int(lt::settings_pack::download_rate_limit), 0);
    QCOMPARE(after.get_int(lt::settings_pack::upload_rate_limit), 0);
    QCOMPARE(utilities::trafficLimitKbs(), 0);
    QCOMPARE(after.get_int(lt::settings_pack::proxy_type), int(lt::settings_pack::socks5));
    QCOMPARE(after.get_str(lt::settings_pack::proxy_hostname), std::string("127.0.0.1"));
    QCOMPARE(after.get_int(lt::settings_pack::proxy_port), 1080);
    // A new factory queried with defaults reports the stored SOCKS5 proxy first.
    const QList<QNetworkProxy> proxies = ConfigurableProxyFactory().queryProxy();
    QCOMPARE(proxies.first().type(), QNetworkProxy::Socks5Proxy);
    QCOMPARE(proxies.first().hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(proxies.first().port(), quint16(1080));

    // While the proxy carries the peer connections libtorrent reports no listen port; the
    // session's own manual port still counts as its own.
    QCOMPARE(torrents->listenPort(), quint16(0));
    auto again = open();
    QSignalSpy appliedAgain(again.get(), &Preferences::newPreferencesApply);
    // The session's own manual port counts as its own, so it is accepted even though listenPort
    // reports 0.
    child<QLineEdit>(again.get(), "torrentPortSettingEdit")->setText(QString::number(port));
    QTest::mouseClick(child<QPushButton>(again.get(), "buttonApply"), Qt::LeftButton);
    QCOMPARE(appliedAgain.count(), 1);
    QTRY_VERIFY(child<QLabel>(again.get(), "label_portNumberInvalid")->isHidden());
    // Turns the proxy off in the settings and in the shared session, so later tests run without
    // it.
    utilities::writeSetting(Setting::UseProxy, false);
    torrents->onProxySettingsChanged();
}

void TestPreferences::proxyChangeSignal_data()
{
    QTest::addColumn<bool>("storedOn");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("changed");

    // The signal is emitted only when the on state changes, or when the address changes while the
    // proxy is on.
    QTest::newRow("turned on, same address") << false << true << "127.0.0.1" << true;
    // An address changed while the proxy is off is still stored but emits no signal.
    QTest::newRow("new address while off") << false << false << "127.0.0.2" << false;
    QTest::newRow("new address while on") << true << true << "127.0.0.2" << true;
    QTest::newRow("turned off") << true << false << "127.0.0.1" << true;
}

void TestPreferences::proxyChangeSignal()
{
    QFETCH(bool, storedOn);
    QFETCH(bool, on);
    QFETCH(QString, address);
    QFETCH(bool, changed);
    utilities::writeSetting(Setting::UseProxy, storedOn);
    utilities::writeSetting(Setting::ProxyAddress, "127.0.0.1");
    utilities::writeSetting(Setting::ProxyPort, 1080u);
    auto dialog = open();
    QSignalSpy proxyChanged(dialog.get(), &Preferences::onProxySettingsChanged);
    auto* box = child<QCheckBox>(dialog.get(), "chbUseProxy");
    // Clicks the box only when its state differs from the row's wanted one.
    if (box->isChecked() != on) {
        clickCheckBox(box);
    }
    // While off the edits are disabled; the text may still differ from what is stored.
    child<QLineEdit>(dialog.get(), "leProxyAddress")->setText(address);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);
    QCOMPARE(proxyChanged.count(), changed ? 1 : 0);
    QCOMPARE(readSetting(Setting::ProxyAddress).toString(), address);
    QCOMPARE(readSetting(Setting::UseProxy).toBool(), on);
}

void TestPreferences::folderChooser()
{
    QVERIFY(QDir().mkpath(m_folder->path() + "/chosen"));
    auto dialog = open();
    auto* edit = child<QLineEdit>(dialog.get(), "leFolder");
    const QString before = edit->text();

    // The first chooser is closed without a choice: the text stays and Apply stays disabled.
    whenModal([](QWidget* modal) { modal->close(); });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "pbBrowse"), Qt::LeftButton);
    QCOMPARE(edit->text(), before);
    QVERIFY(!child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());

    QString title;
    // The second chooser picks the "chosen" folder. Any other modal is closed.
    whenModal([this, &title](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) {
            modal->close();
            return;
        }
        title = chooser->windowTitle();
        chooser->setDirectory(m_folder->path());
        chooser->selectFile("chosen");
        // Queued, so accept runs only after this answer has returned into the chooser's event
        // loop.
        QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
    });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "pbBrowse"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Download to:"));
    QCOMPARE(edit->text(), m_folder->path() + "/chosen");
    QVERIFY(child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
}

void TestPreferences::resetWarnings_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TestPreferences::resetWarnings()
{
    QFETCH(bool, yes);
    // All seven warning and notice settings start off, so a "yes" answer must turn each of them
    // back on.
    const QList<Setting> keys = {
        Setting::ShowCancelWarning,        Setting::ShowExitWarning,
        Setting::ShowSysTrayNotifications, Setting::ShowSysTrayNotificationOnHide,
        Setting::ShowAddTorrentDialog,     Setting::ShowAssociateTorrentDialog,
        Setting::ShowAssociateMagnetDialog};
    for (const Setting key : keys) {
        utilities::writeSetting(key, false);
    }
    auto dialog = open();
    QString text;
    whenModal([yes, &text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        text = box->text();
        // Clicking Yes or No closes the box with that answer.
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QTest::mouseClick(child<QPushButton>(dialog.get(), "btnResetWarnings"), Qt::LeftButton);
    QVERIFY(text.startsWith("All warning dialogs you've once hidden will now appear again.\n"));
    for (const Setting key : keys) {
        // Yes turns every setting on, and No leaves them all off.
        QCOMPARE(readSetting(key).toBool(), yes);
    }
    // Written at once, not an edit of the dialog.
    QVERIFY(!child<QPushButton>(dialog.get(), "buttonApply")->isEnabled());
}

// The boxes show and change what the desktop does.
void TestPreferences::associationsAndAutorun()
{
    // Its paths lie under the XDG folders set by init.
    const platform::DesktopRegistration desktop;
    auto dialog = open();
    for (const char* name :
         {"torrentAssociateCheckbox", "magnetAssociateCheckbox", "startDravikOnStartingWindows"}) {
        // Fresh folders mean no association or autorun yet, so every box starts unchecked.
        QVERIFY(!child<QCheckBox>(dialog.get(), name)->isChecked());
        // setChecked without a click still counts as an edit, since Apply then acts on the boxes.
        child<QCheckBox>(dialog.get(), name)->setChecked(true);
    }
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);
    QVERIFY(utilities::isDefaultTorrentApp());
    QVERIFY(utilities::isDefaultMagnetApp());
    QVERIFY(QFile::exists(desktop.autostartPath()));
    QVERIFY(utilities::isAutorunEnabled());
    // The dialog gives its window as the owner of an elevation prompt.
    QCOMPARE(m_privileges->requests.size(), 2);
    QCOMPARE(m_privileges->requests.first().ownerWindow, quint64(dialog->winId()));

    auto second = open();
    for (const char* name :
         {"torrentAssociateCheckbox", "magnetAssociateCheckbox", "startDravikOnStartingWindows"}) {
        QVERIFY(child<QCheckBox>(second.get(), name)->isChecked());
        child<QCheckBox>(second.get(), name)->setChecked(false);
    }
    QTest::mouseClick(child<QPushButton>(second.get(), "buttonOK"), Qt::LeftButton);
    QVERIFY(!utilities::isDefaultTorrentApp());
    QVERIFY(!utilities::isDefaultMagnetApp());
    QVERIFY(!QFile::exists(desktop.autostartPath()));
    // Unchecking removes the desktop entry as well as the autostart file.
    QVERIFY(!QFile::exists(desktop.entryPath()));
}

void TestPreferences::languageSwitch()
{
    // A window of the program that follows language changes as the main window does.
    QWidget window;
    window.setObjectName("TestWindow");
    // The title is bound to a translation rule, so retranslateTree can set it again in the new
    // language.
    utilities::Tr::setTranslatedText<QWidget>(
        &window, &QWidget::setWindowTitle,
        utilities::Tr::TranslationRule({"TestWindow", "Downloads"}));
    // Retranslates the watched window on each LanguageChange. Returning false lets the event go on
    // to the window.
    struct LanguageFollower : QObject
    {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::LanguageChange) {
                utilities::Tr::retranslateTree(watched);
            }
            return false;
        }
    } follower;
    window.installEventFilter(&follower);
    window.show();

    auto dialog = open();
    auto* combo = dialog->findChild<QComboBox*>("comboBoxLanguage");
    // German is listed first with the code "de", and English, at index 1, is selected.
    QCOMPARE(combo->itemText(0), QStringLiteral("Deutsch (German)"));
    QCOMPARE(combo->itemData(0).toString(), QStringLiteral("de"));
    QCOMPARE(combo->itemText(1), QStringLiteral("English (English)"));
    QCOMPARE(combo->currentIndex(), 1);
    auto* autorun = child<QCheckBox>(dialog.get(), "startDravikOnStartingWindows");
    QCOMPARE(autorun->text(), QStringLiteral("Start Dravik when you log in"));

    // Collects the messages logged from here on, so any "not Translatable" debug line would fail
    // the test.
    dravik_test::MessageLog log;
    combo->setCurrentIndex(0);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);
    QCOMPARE(readSetting(Setting::Language).toString(), QStringLiteral("de"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Einstellungen"));
    QCOMPARE(child<QTabWidget>(dialog.get(), "tabWidget")->tabText(0), QStringLiteral("Allgemein"));
    QCOMPARE(autorun->text(), QStringLiteral("Dravik beim Anmelden starten"));
    // The window's title changes only after the LanguageChange event has been delivered, so the
    // test waits for it.
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("Downloads (de)"));
    QVERIFY(log.messages(QtDebugMsg).filter("not Translatable").isEmpty());

    // The stored language again: nothing is written, nothing retranslated.
    autorun->setText("marker");
    clickCheckBox(child<QCheckBox>(dialog.get(), "cbTrafficLimit"));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "buttonApply"), Qt::LeftButton);
    QCOMPARE(autorun->text(), QStringLiteral("marker"));

    // The application object is a TranslatableApplication. Installing "en" gives later tests
    // English texts again.
    auto* translatable = dynamic_cast<utilities::Translatable*>(QCoreApplication::instance());
    translatable->installTranslation("en");
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("Downloads"));
}

// The language list keeps Ctrl+Tab for the pages while it has the focus.
void TestPreferences::languageComboSwitchesPages()
{
    auto dialog = open();
    // The window is activated so the combo box can really take the focus, and the test waits until
    // it has.
    dialog->activateWindow();
    auto* combo = dialog->findChild<QComboBox*>("comboBoxLanguage");
    auto* tabs = child<QTabWidget>(dialog.get(), "tabWidget");
    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    const int language = combo->currentIndex();
    // Ctrl+Tab on the first page moves to page 1, and Ctrl+Shift+Backtab on page 0 wraps to the
    // last page, index 2. The selected language never changes.
    QTest::keyClick(combo, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->currentIndex(), 1);
    tabs->setCurrentIndex(0);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs->currentIndex(), 2);
    QCOMPARE(combo->currentIndex(), language);
}

void TestPreferences::randomPorts()
{
    auto dialog = open();
    auto* edit = child<QLineEdit>(dialog.get(), "torrentPortSettingEdit");
    auto* button = child<QPushButton>(dialog.get(), "torrentRandomPortButton");
    // "1" puts the dialog in manual mode, where the random button is enabled.
    edit->setText("1");
    QSet<int> seen;
    // Each of 200 random ports must lie in 1024..65535 and be free or the session's own. More than
    // 150 distinct values rules out a small or fixed set.
    for (int i = 0; i < 200; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        const int port = edit->text().toInt();
        QVERIFY2(port >= 1024 && port <= 65535, qPrintable(edit->text()));
        QVERIFY2(utilities::checkPort(unsigned(port)) ||
                     port == TorrentManager::instance()->listenPort(),
                 qPrintable(edit->text()));
        seen.insert(port);
    }
    QVERIFY(seen.size() > 150);
    QTRY_VERIFY(child<QLabel>(dialog.get(), "label_portNumberInvalid")->isHidden());
}

void TestPreferences::randomPortsDifferBetweenProcesses()
{
    QStringList sequences;
    for (int i = 0; i < 2; ++i) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DRAVIK_PRINT_RANDOM_PORTS", "1");
        process.setProcessEnvironment(environment);
        // Re-runs this test binary with only printRandomPorts and the environment variable set, so
        // each child prints one line of ports.
        process.start(QCoreApplication::applicationFilePath(), {"printRandomPorts", "-silent"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QString output = QString::fromLatin1(process.readAllStandardOutput());
        const int start = output.indexOf("ports:");
        QVERIFY2(start >= 0, qPrintable(output));
        // Keeps only the line that starts with "ports:".
        sequences << output.mid(start).section('\n', 0, 0);
    }
    // "ports:" plus 20 ports makes 21 items, and the two processes must not print the same
    // sequence.
    QVERIFY(sequences[0].split(' ').size() > 10);
    QVERIFY2(sequences[0] != sequences[1], qPrintable(sequences[0]));
}

void TestPreferences::printRandomPorts()
{
    // Without the variable this runs in the normal test run and is skipped there.
    if (!qEnvironmentVariableIsSet("DRAVIK_PRINT_RANDOM_PORTS")) {
        QSKIP("runs in the child processes of randomPortsDifferBetweenProcesses");
    }
    auto dialog = open();
    child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText("1");
    QStringList ports;
    for (int i = 0; i < 20; ++i) {
        QTest::mouseClick(child<QPushButton>(dialog.get(), "torrentRandomPortButton"),
                          Qt::LeftButton);
        ports << child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->text();
    }
    // The output is flushed so the parent reads the line from the child's standard output.
    printf("ports: %s\n", qPrintable(ports.join(' ')));
    fflush(stdout);
}

// Pictures of the three pages for a person to look at, when DRAVIK_SCREENSHOTS names a folder.
void TestPreferences::lookOfPages()
{
    const QString folder = qEnvironmentVariable("DRAVIK_SCREENSHOTS");
    if (folder.isEmpty()) {
        QSKIP("set DRAVIK_SCREENSHOTS to a folder to get pictures of the pages");
    }
    // As the program shows it: its style and style sheet.
    QApplication::setStyle(new DravikStyle);
    QFile styleSheet(QStringLiteral(":/style.css"));
    QVERIFY(styleSheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    auto dialog = open();
    auto* tabs = child<QTabWidget>(dialog.get(), "tabWidget");
    // "0" selects manual mode with a refused port, so the red label is in the pictures.
    child<QLineEdit>(dialog.get(), "torrentPortSettingEdit")->setText("0");
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(100); // a picture only: let the layout settle as on screen
        QVERIFY(dialog->grab().save(folder + QStringLiteral("/preferences-%1.png").arg(i)));
    }
    // The style sheet is cleared afterwards, but the style stays set.
    qApp->setStyleSheet(QString());
}

// Q_INIT_RESOURCE declares the bundle's registration function, which lives in the global namespace.
void initDravikResources()
{
    Q_INIT_RESOURCE(dravik);
}

int main(int argc, char** argv)
{
    // The bundle is registered before anything reads ":/style.css".
    initDravikResources();
    dravik_test::TestEnvironment environment;
    utilities::setupApplicationInfo();
    TranslatableApplication app(argc, argv);
    // Fonts are laid out at 96 DPI whatever the screen reports.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestPreferences test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferences.moc"
