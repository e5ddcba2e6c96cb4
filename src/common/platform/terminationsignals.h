#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// A desktop session ends a program with SIGTERM (and a terminal with SIGINT). Both are turned
// into the application's normal quit, so the exit path saves everything as it does for "Exit".
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onSignalPipeReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace platform
