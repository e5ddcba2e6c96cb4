/*
 * Serves the firewall backend interface from the public fields of an EmulatedFirewall. The
 * constructor installs the object as the backend instance and the destructor clears it again.
 * currentProfile hands out profiles that hold a reference to the same object, so changes a test
 * makes to the fields at any time show in later queries. Every step checks its own fail text
 * before doing anything else.
 */
#include "support/emulatedfirewall.h"

namespace dravik_test {
namespace {

class EmulatedProfile : public platform::FirewallBackend::Profile
{
public:
    explicit EmulatedProfile(EmulatedFirewall& firewall) : m_firewall(firewall) {}

    bool firewallEnabled(bool* enabled, QString* error) override
    {
        if (!m_firewall.failEnabledQuery.isEmpty()) {
            *error = m_firewall.failEnabledQuery;
            return false;
        }
        *enabled = m_firewall.enabled;
        return true;
    }

    Lookup findApplication(const QString& path, bool* enabled, QString* error) override
    {
        if (!m_firewall.failLookup.isEmpty()) {
            *error = m_firewall.failLookup;
            return Lookup::Failed;
        }
        // A path that is not in the map gives NotListed rather than Failed, and enabled is left
        // untouched.
        const auto entry = m_firewall.applications.constFind(path);
        if (entry == m_firewall.applications.constEnd()) {
            return Lookup::NotListed;
        }
        *enabled = entry->enabled;
        return Lookup::Found;
    }

    bool addApplication(const QString& path, const QString& name, QString* error) override
    {
        // Counted before the failure check, so failed attempts are counted too.
        ++m_firewall.addCalls;
        if (!m_firewall.failAdd.isEmpty()) {
            *error = m_firewall.failAdd;
            return false;
        }
        m_firewall.applications.insert(path, EmulatedFirewall::Entry{name, true});
        return true;
    }

private:
    EmulatedFirewall& m_firewall;
};

} // namespace

EmulatedFirewall::EmulatedFirewall()
{
    platform::FirewallBackend::setInstance(this);
}

EmulatedFirewall::~EmulatedFirewall()
{
    platform::FirewallBackend::setInstance(nullptr);
}

std::unique_ptr<platform::FirewallBackend::Profile> EmulatedFirewall::currentProfile(QString* error)
{
    if (!failProfile.isEmpty()) {
        *error = failProfile;
        return nullptr;
    }
    return std::make_unique<EmulatedProfile>(*this);
}

} // namespace dravik_test
