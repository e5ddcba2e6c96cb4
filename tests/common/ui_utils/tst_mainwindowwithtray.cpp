#include "common/ui_utils/mainwindowwithtray.h"
#include "privatesessionbus.h"
#include "support/testenvironment.h"
#include "support/xvfbrun.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include <unistd.h>
#include <vector>

namespace {

class TrayWindow : public ui_utils::MainWindowWithTray
{
public:
    TrayWindow() : MainWindowWithTray(makeIcon())
    {
        setWindowTitle(QStringLiteral("Dravik"));
        resize(400, 300);
        m_show = addTrayMenuItem(Show);
        addTrayMenuItem(Separator);
        m_exit = addTrayMenuItem(Exit);
    }

    QSystemTrayIcon* tray() const { return m_tray; }
    QAction* m_show;
    QAction* m_exit;
    int m_hiddenToTray = 0;
    int m_closeApp = 0;
    // False: Exit is only counted, and the window stays as it is.
    bool m_quits = true;

    void closeApp() override
    {
        ++m_closeApp;
        if (m_quits) {
            MainWindowWithTray::closeApp();
        }
    }

protected:
    void onHiddenToTray() override { ++m_hiddenToTray; }

private:
    static QIcon makeIcon()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::darkGreen);
        return QIcon(pixmap);
    }
};

// Clicks the X server's pointer like a user: the event goes through X to whatever is there.
// The pointer first leaves the spot: "--sync" waits for a motion, and there is none to a place
// the pointer is already at.
bool xClick(const QPoint& where, int button)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0"),
                              QStringLiteral("mousemove"), QStringLiteral("--sync"),
                              QString::number(where.x()), QString::number(where.y()),
                              QStringLiteral("click"), QString::number(button)}) == 0;
}

QMenu* visibleMenu()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// Presses keys as a user does: through the X server, into the window that has the keyboard.
bool xKeys(const QString& keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0;
}

void clickMenuEntry(QMenu* menu, QAction* action)
{
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
}

QWidget* visibleBalloon()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (widget->inherits("QBalloonTip") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// The icon's own window, once the tray host has embedded and shown it. Qt replaces that window
// when the tray host announces itself again (as trayer may while it starts), so it is looked up
// afresh on every try rather than held.
bool waitForEmbeddedIcon(QSystemTrayIcon* tray)
{
    return QTest::qWaitFor(
        [tray] {
            const QWidgetList widgets = QApplication::topLevelWidgets();
            for (QWidget* widget : widgets) {
                if (widget->inherits("QSystemTrayIconSys") && widget->isVisible() &&
                    widget->windowHandle() && widget->windowHandle()->isExposed()) {
                    return !tray->geometry().isEmpty();
                }
            }
            return false;
        },
        30000);
}

void activate(QSystemTrayIcon* tray, QSystemTrayIcon::ActivationReason reason)
{
    QMetaObject::invokeMethod(tray, "activated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, reason));
}

} // namespace

class TestMainWindowWithTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs first: no tray host has been started yet.
    void withoutTrayHostTheWindowIsMinimised();
    void trayHostTakesTheIcon();
    void closingHidesToTheTray();
    void trayClicksRestore_data();
    void trayClicksRestore();
    void exitKeyInTheWindowAndTheMenu();
    void trayMenuEntries();
    void balloonShowsPlainText();

private:
    QProcess m_trayer;
    // One window for all tests with the tray host: a new icon each time would keep the host busy
    // re-packing its icons.
    std::unique_ptr<TrayWindow> m_window;
};

void TestMainWindowWithTray::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestMainWindowWithTray::cleanupTestCase()
{
    m_window.reset();
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        m_trayer.waitForFinished(5000);
    }
}

void TestMainWindowWithTray::withoutTrayHostTheWindowIsMinimised()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.close();
    QVERIFY(window.isVisible());
    QVERIFY(window.windowState() & Qt::WindowMinimized);
    QCOMPARE(window.m_hiddenToTray, 0);

    // No balloon points at a tray that is not there: the notice shows in the status bar, as
    // written, until the next one.
    window.showNotification(QStringLiteral("File \"a\" was downloaded"));
    QVERIFY(!visibleBalloon());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("File \"a\" was downloaded"));
    QVERIFY(window.statusBar()->isVisible());
    window.showNotification(QStringLiteral("File \"<b>b</b>\" was downloaded"));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("File \"<b>b</b>\" was downloaded"));

    window.restore();
    QVERIFY(window.isVisible());
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));

    // An autorun start shows the window minimised instead of hiding it.
    TrayWindow autorun;
    autorun.startHidden();
    QVERIFY(autorun.isVisible());
    QVERIFY(autorun.windowState() & Qt::WindowMinimized);
}

void TestMainWindowWithTray::trayHostTakesTheIcon()
{
    m_trayer.setProgram(QStringLiteral("trayer"));
    m_trayer.setArguments(
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
         QStringLiteral("--width"), QStringLiteral("96"), QStringLiteral("--heighttype"),
         QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32")});
    m_trayer.start();
    QVERIFY2(m_trayer.waitForStarted(), "trayer is not installed");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);

    // The icon is embedded in the tray: it has a place on the screen.
    m_window = std::make_unique<TrayWindow>();
    QVERIFY(waitForEmbeddedIcon(m_window->tray()));
    QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(m_window->tray()->geometry()));
}

void TestMainWindowWithTray::closingHidesToTheTray()
{
    QVERIFY(m_window);
    TrayWindow& window = *m_window;
    window.m_hiddenToTray = 0;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.m_hiddenToTray, 1);
    QVERIFY(window.tray()->isVisible());

    // A real left click on the embedded icon brings the window back.
    QVERIFY(xClick(window.tray()->geometry().center(), 1));
    QTRY_VERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void TestMainWindowWithTray::trayClicksRestore_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("restores");
    QTest::addColumn<int>("menuUpdates");

    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true << 0;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true << 0;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true << 0;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false << 1;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false << 0;
}

void TestMainWindowWithTray::trayClicksRestore()
{
    QFETCH(int, reason);
    QFETCH(bool, restores);
    QFETCH(int, menuUpdates);

    QVERIFY(m_window);
    TrayWindow& window = *m_window;
    window.m_hiddenToTray = 0;
    QSignalSpy updates(&window, &ui_utils::MainWindowWithTray::trayMenuShouldBeUpdated);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(!window.isVisible());

    activate(window.tray(), QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(window.isVisible(), restores);
    QCOMPARE(updates.count(), menuUpdates);
}

void TestMainWindowWithTray::balloonShowsPlainText()
{
    QVERIFY(m_window);
    TrayWindow& window = *m_window;
    window.m_hiddenToTray = 0;
    QVERIFY(QSystemTrayIcon::supportsMessages());

    // A torrent name is text from the network: its markup must show as written.
    window.showNotification(QStringLiteral("File \"<b>x</b><img src=q>\" was downloaded"));
    QWidget* balloon = nullptr;
    QTRY_VERIFY((balloon = visibleBalloon()) != nullptr);
    bool found = false;
    const QList<QLabel*> labels = balloon->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->text().contains(QLatin1String("&lt;b&gt;x&lt;/b&gt;"))) {
            found = true;
        }
        QVERIFY(!label->text().contains(QLatin1String("<b>x")));
    }
    QVERIFY(found);
    QVERIFY(window.statusBar()->currentMessage().isEmpty());

    // A click on the balloon brings the window back.
    QVERIFY(!window.isVisible());
    QMetaObject::invokeMethod(window.tray(), "messageClicked", Qt::DirectConnection);
    QVERIFY(window.isVisible());
    balloon->hide();
}

// The key the Exit entry shows works where the user is: in the window, and in the open menu
// with the window hidden in the tray.
void TestMainWindowWithTray::exitKeyInTheWindowAndTheMenu()
{
    QVERIFY(m_window);
    TrayWindow& window = *m_window;
    window.m_quits = false;
    window.m_closeApp = 0;
    const auto asBefore = qScopeGuard([&window] {
        window.m_quits = true;
        window.m_closeApp = 0;
    });
    QCOMPARE(window.m_exit->shortcut(), QKeySequence(QKeySequence::Quit));
    const QString key = QStringLiteral("ctrl+q");

    window.restore();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(xKeys(key));
    QTRY_COMPARE(window.m_closeApp, 1);

    window.hide();
    QMenu* menu = window.tray()->contextMenu();
    menu->popup(window.tray()->geometry().center());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(xKeys(key));
    QTRY_COMPARE(window.m_closeApp, 2);
    QVERIFY(!menu->isVisible());
}

void TestMainWindowWithTray::trayMenuEntries()
{
    QVERIFY(m_window);
    TrayWindow& window = *m_window;
    window.m_hiddenToTray = 0;
    QCOMPARE(window.m_show->text(), QStringLiteral("Show Dravik"));
    QCOMPARE(window.m_show->objectName(), QStringLiteral("actionShow"));
    QCOMPARE(window.m_exit->text(), QStringLiteral("Exit"));
    QCOMPARE(window.m_exit->objectName(), QStringLiteral("actionExit"));
    QCOMPARE(window.m_exit->shortcut(), QKeySequence(QKeySequence::Quit));
    QCOMPARE(window.tray()->contextMenu()->actions().size(), 3);
    QVERIFY(window.tray()->contextMenu()->actions().at(1)->isSeparator());
    QSignalSpy updates(&window, &ui_utils::MainWindowWithTray::trayMenuShouldBeUpdated);

    // A real right click opens the menu; "Show Dravik" brings the window back.
    window.hide();
    QVERIFY(!window.isVisible());
    window.m_hiddenToTray = 0;
    QVERIFY(xClick(window.tray()->geometry().center(), 3));
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = visibleMenu()) != nullptr);
    QCOMPARE(menu, window.tray()->contextMenu());
    QCOMPARE(updates.count(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    clickMenuEntry(menu, window.m_show);
    QTRY_VERIFY(window.isVisible());

    // "Exit" quits the application. (The menu opens as the right click above opened it.)
    menu->popup(window.tray()->geometry().center());
    QVERIFY(menu->isVisible());
    clickMenuEntry(menu, window.m_exit);
    QTRY_COMPARE(window.m_closeApp, 1);
    // Quitting hides the window without announcing it.
    QVERIFY(!window.isVisible());
    QCOMPARE(window.m_hiddenToTray, 0);
}

int main(int argc, char** argv)
{
    dravik_test::runUnderOwnXServer(argc, argv);
    dravik_test::TestEnvironment environment;
    // A bus without a StatusNotifier host: Qt uses the XEmbed tray, and nothing autolaunches.
    dravik_test::PrivateSessionBus bus;
    QApplication app(argc, argv);
    TestMainWindowWithTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowwithtray.moc"
