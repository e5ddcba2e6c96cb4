#pragma once

#include <QObject>

// Hands a piece of work from another thread (libtorrent's network thread, the HTTP threads) to the
// GUI thread. A subclass holds what its work needs, moves itself to the application object's
// thread in its constructor and overrides slotNoParams(). The caller invokes "slotNoParams" by name
// through QMetaObject::invokeMethod: queued to hand the work over, blocking queued when it needs
// the result from another thread, direct when it already runs on the GUI thread.
class NotifyHelper : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    virtual void slotNoParams();
};
