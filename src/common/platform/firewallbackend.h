#pragma once

#include <QString>

#include <memory>

namespace platform {

// The operating system's firewall as the program uses it: the current profile, whether it is
// on, and its list of authorized applications. Windows has this through the Windows Firewall COM
// interface; here there is no such firewall, and the backend reports it as off (with an empty
// list to which nothing can be added). Tests install an emulated backend with setInstance().
//
// Every call that can fail stores the system's message for the failure in `error`.
class FirewallBackend
{
public:
    class Profile
    {
    public:
        enum class Lookup
        {
            Found,
            NotListed, // the list has no entry for the path
            Failed,    // the list or the entry could not be read
        };

        virtual ~Profile() = default;

        virtual bool firewallEnabled(bool* enabled, QString* error) = 0;
        // The entry of the authorized-application list for `path` and its enabled flag.
        virtual Lookup findApplication(const QString& path, bool* enabled, QString* error) = 0;
        // Adds a new entry with the defaults of a new one (enabled), replacing any entry for the
        // same path.
        virtual bool addApplication(const QString& path, const QString& name, QString* error) = 0;
    };

    virtual ~FirewallBackend() = default;

    // The current profile; null when it cannot be reached.
    virtual std::unique_ptr<Profile> currentProfile(QString* error);

    static FirewallBackend& instance();
    // Replaces the instance (not owned); null restores the real one.
    static void setInstance(FirewallBackend* replacement);
};

} // namespace platform
