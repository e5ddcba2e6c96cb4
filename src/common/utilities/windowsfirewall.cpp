/*
 * Wraps the firewall backend's current profile, which the constructor acquires once. Each query
 * first checks that the profile exists and logs any failure as a warning. addApplicationPolicy
 * uses getFirewallStatus to skip adding an entry that is already enabled.
 */
#include "common/utilities/windowsfirewall.h"

#include <QDebug>
#include <QDir>

namespace utilities {

WindowsFirewall::WindowsFirewall()
{
    QString error;
    // When acquisition fails, m_fwProfile stays null, and every method below returns false or
    // Error without calling the backend.
    m_fwProfile = platform::FirewallBackend::instance().currentProfile(&error);
    if (!m_fwProfile) {
        qWarning().noquote() << Q_FUNC_INFO << "failed:" << error;
    }
}

WindowsFirewall::~WindowsFirewall() = default;

bool WindowsFirewall::isEnabled()
{
    if (!m_fwProfile) {
        return false;
    }
    bool enabled = false;
    QString error;
    if (!m_fwProfile->firewallEnabled(&enabled, &error)) {
        qWarning().noquote() << Q_FUNC_INFO << "failed:" << error;
        // A failed query reports the firewall as off.
        return false;
    }
    return enabled;
}

WindowsFirewall::FirewallStatus WindowsFirewall::getFirewallStatus(const QString& path)
{
    if (!m_fwProfile) {
        return FirewallStatus::Error;
    }
    bool enabled = false;
    QString error;
    // Native separators: "C:/app/x.exe" is looked up as "C:\app\x.exe".
    switch (m_fwProfile->findApplication(QDir::toNativeSeparators(path), &enabled, &error)) {
    case platform::FirewallBackend::Profile::Lookup::NotListed:
        return FirewallStatus::NotFound;
    case platform::FirewallBackend::Profile::Lookup::Found:
        return enabled ? FirewallStatus::Enabled : FirewallStatus::Disabled;
    case platform::FirewallBackend::Profile::Lookup::Failed:
        break;
    }
    qWarning().noquote() << Q_FUNC_INFO << "failed:" << error;
    return FirewallStatus::Error;
}

bool WindowsFirewall::addApplicationPolicy(const QString& path, const QString& name)
{
    if (!m_fwProfile) {
        qWarning().noquote() << Q_FUNC_INFO << "error: fwProfile is not initialized";
        return false;
    }
    // A disabled entry, or a failed lookup, still leads to an add attempt.
    if (getFirewallStatus(path) == FirewallStatus::Enabled) {
        return true;
    }
    QString error;
    if (!m_fwProfile->addApplication(QDir::toNativeSeparators(path), name, &error)) {
        qWarning().noquote() << Q_FUNC_INFO << "failed:" << error;
        return false;
    }
    return true;
}

} // namespace utilities
