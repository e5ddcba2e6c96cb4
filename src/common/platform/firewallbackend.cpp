#include "common/platform/firewallbackend.h"

namespace platform {
namespace {

FirewallBackend* replacementInstance = nullptr;

// No Windows Firewall here: a profile that is off, so the program's check ends silently.
class AbsentFirewallProfile : public FirewallBackend::Profile
{
public:
    bool firewallEnabled(bool* enabled, QString*) override
    {
        *enabled = false;
        return true;
    }

    Lookup findApplication(const QString&, bool*, QString*) override { return Lookup::NotListed; }

    bool addApplication(const QString&, const QString&, QString* error) override
    {
        *error = QStringLiteral("This system has no Windows Firewall.");
        return false;
    }
};

} // namespace

std::unique_ptr<FirewallBackend::Profile> FirewallBackend::currentProfile(QString*)
{
    return std::make_unique<AbsentFirewallProfile>();
}

FirewallBackend& FirewallBackend::instance()
{
    static FirewallBackend real;
    return replacementInstance ? *replacementInstance : real;
}

void FirewallBackend::setInstance(FirewallBackend* replacement)
{
    replacementInstance = replacement;
}

} // namespace platform
