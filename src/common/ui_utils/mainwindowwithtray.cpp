#include "common/ui_utils/mainwindowwithtray.h"

#include "common/utilities/assert.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QTextDocument>

namespace ui_utils {
namespace {

const utilities::Tr::TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const utilities::Tr::TranslatableText kExitText = {"MainWindow",
                                                   QT_TRANSLATE_NOOP("MainWindow", "Exit")};
const utilities::Tr::TranslatableText kShowText = {"MainWindow",
                                                   QT_TRANSLATE_NOOP("MainWindow", "Show %1")};

const int kTrayMessageMs = 10000;

} // namespace

MainWindowWithTray::MainWindowWithTray(const QIcon& icon) : QMainWindow(nullptr)
{
    initTray(icon);
}

MainWindowWithTray::~MainWindowWithTray()
{
    if (m_tray) {
        m_tray->hide();
    }
}

void MainWindowWithTray::initTray(const QIcon& icon)
{
    QApplication::setWindowIcon(icon);
    m_tray = new QSystemTrayIcon(this);
    utilities::Tr::setTranslatedText(m_tray, &QSystemTrayIcon::setToolTip,
                                     utilities::Tr::TranslationRule(kProductTitle));
    m_tray->setIcon(icon);
    const bool activatedConnected = static_cast<bool>(
        connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindowWithTray::trayAction));
    DRAVIK_ASSERT(activatedConnected);
    const bool messageConnected = static_cast<bool>(
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &MainWindowWithTray::restore));
    DRAVIK_ASSERT(messageConnected);
    m_tray->setContextMenu(new QMenu(this));
    m_tray->show();
}

bool MainWindowWithTray::canHideToTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindowWithTray::trayAction(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        emit trayMenuShouldBeUpdated();
        break;
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        restore();
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void MainWindowWithTray::restore()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    QApplication::alert(this, 0);
}

void MainWindowWithTray::setVisible(bool visible)
{
    if (visible) {
        QMainWindow::setVisible(true);
        return;
    }
    if (!m_closing && !canHideToTray()) {
        // Nothing could bring a hidden window back: keep it on the task bar instead.
        if (isVisible()) {
            setWindowState(windowState() | Qt::WindowMinimized);
        } else {
            QMainWindow::setVisible(false);
        }
        return;
    }
    QMainWindow::setVisible(false);
    if (!m_closing) {
        onHiddenToTray();
    }
}

void MainWindowWithTray::closeEvent(QCloseEvent* event)
{
    hide();
    event->ignore();
}

void MainWindowWithTray::closeApp()
{
    m_closing = true;
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

void MainWindowWithTray::onHiddenToTray() {}

void MainWindowWithTray::startHidden()
{
    if (canHideToTray()) {
        return;
    }
    showMinimized();
}

QAction* MainWindowWithTray::addTrayMenuItem(TrayItemType type)
{
    QMenu* menu = m_tray->contextMenu();
    QAction* action = nullptr;
    switch (type) {
    case Separator:
        return menu->addSeparator();
    case Exit:
        action = createAction(this, "actionExit", kExitText, QKeySequence(QKeySequence::Quit),
                              SLOT(closeApp()));
        addShortcutBeyondTheMenu(action, menu);
        break;
    case Show:
        action = createAction(this, "actionShow", kShowText, QKeySequence(), SLOT(restore()));
        action->setIcon(QApplication::windowIcon());
        action->setIconVisibleInMenu(true);
        break;
    default:
        DRAVIK_ASSERT(false && "not implemented item type");
    }
    menu->addAction(action);
    return action;
}

void MainWindowWithTray::addShortcutBeyondTheMenu(QAction* action, QMenu* menu)
{
    // Qt takes the shortcut of an action in a menu only through that menu's own entry in a menu
    // bar, which the tray menu lacks: the key the entry shows would do nothing. It works in the
    // window, and in the open menu, which has the keyboard while it is up.
    addAction(action);
    auto* inMenu = new QShortcut(action->shortcut(), menu);
    connect(inMenu, &QShortcut::activated, action, [menu, action] {
        menu->hide();
        action->trigger();
    });
}

void MainWindowWithTray::addTrayMenuAction(QAction* action)
{
    m_tray->contextMenu()->addAction(action);
}

void MainWindowWithTray::showNotification(const QString& text)
{
    DRAVIK_ASSERT(m_tray);
    if (!QSystemTrayIcon::supportsMessages() || !canHideToTray()) {
        // Without a tray host a balloon would point at nothing: the notice stays in the status
        // bar until the next one, and the task bar marks the window when it is not in front.
        QStatusBar* bar = statusBar();
        bar->showMessage(text);
        bar->show();
        QApplication::alert(this);
        return;
    }
    // Messages carry file and torrent names; the X11 balloon would read markup in them.
    const QString shown =
        Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
    m_tray->showMessage(windowTitle(), shown, QSystemTrayIcon::Information, kTrayMessageMs);
}

QAction* MainWindowWithTray::createAction(QObject* receiver, const char* objectName,
                                          utilities::Tr::TranslatableText text,
                                          QKeySequence shortcut, const char* slot)
{
    auto* action = new QAction(receiver);
    action->setObjectName(QLatin1String(objectName));
    action->setAutoRepeat(false);
    action->setIconVisibleInMenu(false);
    action->setShortcut(shortcut);
    // "Dravik" fills %1 where the text has one; the rule would append it to a text without.
    QVector<QString> arguments;
    if (QLatin1String(text.sourceText).contains(QLatin1String("%1"))) {
        arguments << QStringLiteral("Dravik");
    }
    utilities::Tr::setTranslatedText(action, &QAction::setText,
                                     utilities::Tr::TranslationRule(text, arguments));
    const bool connected = static_cast<bool>(connect(action, SIGNAL(triggered()), receiver, slot));
    DRAVIK_ASSERT(connected);
    return action;
}

} // namespace ui_utils
