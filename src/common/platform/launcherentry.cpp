/*
 * Sends progress to the dock as the D-Bus signal "Update", which carries the application URI and a
 * map holding only the properties that changed. setProgressState and setProgressValue compare
 * against what was last sent (m_sentVisible, m_sentProgress) and call publish only on a
 * difference; the destructor hides the bar when the last state asked for one. publish first checks
 * that the session already has a bus, so no bus is started when there is none.
 */
#include "common/platform/launcherentry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

namespace platform {
namespace {

const char kPath[] = "/com/canonical/unity/launcherentry/dravik";
const char kInterface[] = "com.canonical.Unity.LauncherEntry";
const char kProgress[] = "progress";
const char kProgressVisible[] = "progress-visible";

// Only a bus the session already has: with neither an address nor the user bus socket, libdbus
// would try to start a bus of its own through X11 autolaunch.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

LauncherEntry::LauncherEntry(const QString& applicationId)
    : m_applicationUri(QStringLiteral("application://") + applicationId)
{}

LauncherEntry::~LauncherEntry()
{
    if (m_visible) {
        publish({{QLatin1String(kProgressVisible), false}});
    }
}

void LauncherEntry::setProgressState(State state)
{
    // Only NoProgress hides the bar; every other state shows it. The -1 held in m_sentVisible at
    // first never equals 0 or 1, so the first call always publishes.
    m_visible = state != NoProgress;
    if (m_sentVisible == int(m_visible)) {
        return;
    }
    m_sentVisible = int(m_visible);
    publish({{QLatin1String(kProgressVisible), m_visible}});
}

void LauncherEntry::setProgressValue(quint64 completed, quint64 total)
{
    // The ratio is clamped to 0..1, and a zero total gives 0 instead of a division. For example,
    // 30 of 120 gives 0.25, and 150 of 120 gives 1.
    const double progress = total == 0 ? 0.0 : qBound(0.0, double(completed) / total, 1.0);
    // The visibility is resent with the value so each update carries both. The -1 that
    // m_sentProgress starts with makes the first call always go out.
    if (progress == m_sentProgress && m_sentVisible == int(m_visible)) {
        return;
    }
    m_sentProgress = progress;
    m_sentVisible = int(m_visible);
    publish({{QLatin1String(kProgress), progress}, {QLatin1String(kProgressVisible), m_visible}});
}

void LauncherEntry::publish(const QVariantMap& properties)
{
    if (!hasSessionBus()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The sent values were updated before this call, so a value that failed to go out here is not
    // sent again until it changes.
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage update = QDBusMessage::createSignal(
        QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("Update"));
    update << m_applicationUri << properties;
    bus.send(update);
}

std::unique_ptr<TaskbarButton> TaskbarButton::create(quintptr /*window*/)
{
    // One launcher entry per application, whatever the window.
    return std::make_unique<LauncherEntry>();
}

} // namespace platform
