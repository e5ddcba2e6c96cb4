#pragma once

#include "common/utilities/translatable.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QSystemTrayIcon>

class QAction;
class QIcon;
class QMenu;

namespace ui_utils {

// The main window's base: owns the tray icon and its menu and turns closing the window into
// hiding it to the tray. Without a tray host (plain GNOME, a bare X server, offscreen) the
// window is minimised instead, so that it can always be reached again.
class MainWindowWithTray : public QMainWindow
{
    Q_OBJECT

public:
    enum TrayItemType
    {
        Separator = 0,
        Exit = 1,
        Show = 4,
    };

    explicit MainWindowWithTray(const QIcon& icon);
    ~MainWindowWithTray() override;

    // Appends a stock entry to the tray menu and returns its action.
    QAction* addTrayMenuItem(TrayItemType type);
    void addTrayMenuAction(QAction* action);
    // A notice for the user: a balloon from the tray icon, or the window's status bar where
    // there is no tray to show a balloon. The text is shown as plain text.
    void showNotification(const QString& text);

    static QAction* createAction(QObject* receiver, const char* objectName,
                                 utilities::Tr::TranslatableText text, QKeySequence shortcut,
                                 const char* slot);

    // Whether hiding the window leaves a tray icon to bring it back (else it is minimised).
    static bool canHideToTray();
    // A start in the background: the window stays hidden where the tray icon can bring it
    // back, else it is shown minimised.
    void startHidden();

signals:
    void trayMenuShouldBeUpdated();

public slots:
    void restore();
    virtual void closeApp();
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Called after the window went to the tray by anything but quitting.
    virtual void onHiddenToTray();

    QSystemTrayIcon* m_tray = nullptr;
    bool m_closing = false;

private slots:
    void trayAction(QSystemTrayIcon::ActivationReason reason);

private:
    void initTray(const QIcon& icon);
    // The key of a tray menu entry, in the window and in the open menu.
    void addShortcutBeyondTheMenu(QAction* action, QMenu* menu);
};

} // namespace ui_utils
