#pragma once

#include "common/platform/singleapplication.h"

namespace traffic_limitation {

// The application's event hook: every event passes through notify() before normal delivery,
// which is where the traffic limiter will sit.
class InterceptingApp : public platform::SingleApplication
{
    Q_OBJECT

public:
    InterceptingApp(const QString& id, int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace traffic_limitation
