#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

// The virtual X server's desktop as whole-program tests use it: the program's windows by title,
// key presses and clicks through xdotool, and a tray host (trayer) with the program's icon.
namespace dravik_test {

// The standard output of a tool run to its end.
QString toolOutput(const QString& program, const QStringList& arguments);

bool xdotool(const QStringList& arguments);

// The X window of the first viewable window with this title, empty while none is shown.
QString viewableWindow(const QString& title);

// The program's icon in the tray host, in screen coordinates; null while there is none.
QRect trayIcon();

// Whether a popup menu of the program is mapped, which is when it has the keyboard.
bool popupMenuShown();

// Opens the tray icon's menu with a real right click and presses `keys` in it ("Up" from the
// bottom entry, "Return" to choose).
void chooseFromTrayMenu(const QStringList& keys);

// Opens the details of the download in the first row of the program's list in `window`, through
// the row's menu, and gives the details window the keyboard. Returns that window, empty when
// it did not come up.
QString openDetailsOfTheFirstRow(const QString& window);

// trayer, an XEmbed tray host, on this process's X server for as long as the object lives.
class TrayHost
{
public:
    ~TrayHost();
    // False when trayer is missing or no tray became available.
    bool start();

private:
    QProcess m_process;
};

} // namespace dravik_test
