#pragma once

#include "common/platform/privileges.h"

#include <QList>
#include <QStringList>

namespace dravik_test {

// Administrator rights as the test says, and a record of every elevated re-run asked for instead
// of starting one. Installed while it exists.
class PrivilegesRecorder : public platform::Privileges
{
public:
    struct Request
    {
        QStringList arguments;
        quint64 ownerWindow = 0;
    };

    explicit PrivilegesRecorder(bool admin = false) : admin(admin) { setInstance(this); }
    ~PrivilegesRecorder() override { setInstance(nullptr); }

    bool isUserAdmin() override { return admin; }
    bool runElevated(const QStringList& arguments, quint64 ownerWindow) override
    {
        requests.append(Request{arguments, ownerWindow});
        return true;
    }

    bool admin;
    QList<Request> requests;
};

} // namespace dravik_test
