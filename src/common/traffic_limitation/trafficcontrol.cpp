#include "common/traffic_limitation/trafficcontrol.h"

namespace traffic_limitation {

InterceptingApp::InterceptingApp(const QString& id, int& argc, char** argv)
    : platform::SingleApplication(id, argc, argv)
{}

bool InterceptingApp::notify(QObject* receiver, QEvent* event)
{
    return platform::SingleApplication::notify(receiver, event);
}

} // namespace traffic_limitation
