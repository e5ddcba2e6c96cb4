#pragma once

#include "common/platform/firewallbackend.h"

#include <QMap>
#include <QString>

namespace dravik_test {

// A firewall in memory, installed as the backend while it exists. A non-empty fail text makes
// that step fail with the text as the system's message.
class EmulatedFirewall : public platform::FirewallBackend
{
public:
    struct Entry
    {
        QString name;
        bool enabled = true;
    };

    EmulatedFirewall();
    ~EmulatedFirewall() override;

    std::unique_ptr<Profile> currentProfile(QString* error) override;

    bool enabled = true;
    QMap<QString, Entry> applications; // by executable path
    QString failProfile;
    QString failEnabledQuery;
    QString failLookup;
    QString failAdd;
    int addCalls = 0;
};

} // namespace dravik_test
