/*
 * Drives the X desktop from outside through xdotool, xwininfo, xprop and trayer processes, reading
 * their text output. trayIcon and popupMenuShown inspect the window tree, and the two menu helpers
 * combine real clicks with waits on them, so each key press goes out only after the menu it
 * targets is mapped.
 */
#include "support/xdesktop.h"

#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QtTest>

namespace dravik_test {

QString toolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to ten seconds; whatever output arrived by then is returned, also when the tool did
    // not finish.
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString viewableWindow(const QString& title)
{
    // The title is anchored with ^ and $ so only exact titles match; of several windows the first
    // output line is taken.
    return toolOutput(QStringLiteral("xdotool"),
                      {"search", "--onlyvisible", "--name", "^" + title + "$"})
        .section('\n', 0, 0)
        .trimmed();
}

QRect trayIcon()
{
    const QString tree = toolOutput(QStringLiteral("xwininfo"), {"-root", "-tree"});
    // Finds windows named and classed Dravik in the tree listing and captures width, height and
    // the absolute x and y that follow the relative geometry; for example "22x22+0+0  +1210+5"
    // gives QRect(1210, 5, 22, 22).
    static const QRegularExpression icon(
        "\"Dravik\": \\(\"[^\"]*\" \"Dravik\"\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)"
        "\\+(-?\\d+)");
    auto matches = icon.globalMatch(tree);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QRect rect(match.captured(3).toInt(), match.captured(4).toInt(),
                         match.captured(1).toInt(), match.captured(2).toInt());
        // Only a window under 64 by 64 at a non-negative x is taken as the icon; other windows
        // with this name are skipped.
        if (rect.width() < 64 && rect.height() < 64 && rect.x() >= 0) {
            return rect;
        }
    }
    return QRect();
}

bool popupMenuShown()
{
    // Qt maps a menu and grabs the keyboard for it in one go; the map is what the X server
    // tells. A menu is an override-redirect window of the program's class with this type.
    const QStringList windows =
        toolOutput(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "^dravik$"})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        if (toolOutput(QStringLiteral("xprop"), {"-id", window, "_NET_WM_WINDOW_TYPE"})
                .contains(QLatin1String("_NET_WM_WINDOW_TYPE_POPUP_MENU"))) {
            return true;
        }
    }
    return false;
}

void chooseFromTrayMenu(const QStringList& keys)
{
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), 15000);
    QVERIFY(
        xdotool({"mousemove", "0", "0", "mousemove", "--sync", QString::number(icon.center().x()),
                 QString::number(icon.center().y()), "click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(popupMenuShown(), 15000);
    QVERIFY(xdotool(QStringList{"key", "--delay", "100"} + keys));
}

QString openDetailsOfTheFirstRow(const QString& window)
{
    // The row is the first below the header; "Details" is its menu's second entry.
    const bool chosen = xdotool({"mousemove", "--window", window, "100", "105", "click", "1"}) &&
                        xdotool({"mousemove", "--window", window, "100", "105", "click", "3"}) &&
                        QTest::qWaitFor(popupMenuShown, 15000) &&
                        xdotool({"key", "--delay", "100", "Down", "Down", "Return"});
    QString details;
    if (!chosen ||
        !QTest::qWaitFor(
            [&details] {
                return !(details = viewableWindow(QStringLiteral("Torrent Details"))).isEmpty();
            },
            30000)) {
        return QString();
    }
    // Returns empty when the details window cannot be given the keyboard.
    return xdotool({"windowfocus", "--sync", details}) ? details : QString();
}

TrayHost::~TrayHost()
{
    // Asks trayer to quit and waits at most five seconds.
    m_process.terminate();
    m_process.waitForFinished(5000);
}

bool TrayHost::start()
{
    m_process.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "96", "--heighttype", "pixel", "--height", "32"});
    if (!m_process.waitForStarted()) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms with the event loop running, giving up after 15 seconds.
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (waited.elapsed() > 15000) {
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

} // namespace dravik_test
