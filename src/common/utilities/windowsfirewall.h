#pragma once

#include "common/platform/firewallbackend.h"

#include <QString>

#include <memory>

namespace utilities {

// The firewall's current profile for one check: is the firewall on, is the executable an enabled
// authorized application, and adding it as one. Lives on its user's stack; GUI thread only.
// Failures never throw: they are logged as warnings and give the results below.
class WindowsFirewall
{
public:
    enum class FirewallStatus
    {
        Enabled = 1,   // an authorized application with its entry enabled
        Disabled = -1, // the entry exists but is disabled
        NotFound = -2, // no entry for the executable
        Error = 0,     // the firewall could not be asked
    };

    WindowsFirewall();
    ~WindowsFirewall();

    WindowsFirewall(const WindowsFirewall&) = delete;
    WindowsFirewall& operator=(const WindowsFirewall&) = delete;

    bool isEnabled();
    FirewallStatus getFirewallStatus(const QString& path);
    // True when the entry exists and is enabled afterwards, as far as the firewall reports.
    bool addApplicationPolicy(const QString& path, const QString& name);

private:
    // Null when the profile could not be acquired.
    std::unique_ptr<platform::FirewallBackend::Profile> m_fwProfile;
};

} // namespace utilities
