#pragma once

#include "common/platform/singleinstancepeer.h"
#include "common/traffic_limitation/trafficcontrol.h"
#include "common/utilities/translatable.h"

#include <QStringList>

class MainWindow;
class QWidget;

// The process's one application object: single instance per user, the traffic limiter's event
// hook, and the command-line switches that an elevated re-run of the program carries out.
class Application : public traffic_limitation::InterceptingApp, public utilities::Translatable
{
    Q_OBJECT

public:
    Application(const QString& id, int& argc, char** argv);
    ~Application() override;

    // Carries out the association and firewall switches; marks the start as special.
    void checkSpecialCmdLine();
    // Hands this start's arguments to the running instance and waits until it has stored the
    // links; what became of them, with the reason on stderr unless they are stored. When they
    // were not taken, this start may have become the instance (isPrimary).
    platform::SingleInstancePeer::HandOverResult forwardArgumentsToRunningInstance();
    // Tells the user why this start stops: its data folder, or the instance folder in it, belongs
    // to another user or cannot be made private.
    void reportRefusedFolder();

    bool specialCmdLineHandled() const { return m_specialCmdLineHandled; }

private:
    bool m_specialCmdLineHandled = false;
};

// Whether any argument is exactly "-autorun".
bool hasAutorunArgument(const QStringList& arguments);

// A later start's message as the argument list it stands for: split on line feeds, empty parts
// dropped.
QStringList instanceMessageArguments(const QString& message);

// Local paths among the arguments made absolute against `folder`, so that the running instance,
// which has a working folder of its own, opens the files that were meant; links trimmed.
QStringList absoluteLocalPaths(const QStringList& arguments, const QString& folder);

// Receiver of a later start's message: the main window comes to the front at once; its links are
// opened from the event loop, not inside the single-instance socket's read handler. The later
// start is told Stored once a save holding them is on disk, NotStored with why when some were
// refused (or the list cannot be written), AwaitingUser as soon as opening them asks the user
// something (a nested event loop: the add-links or add-torrent dialog, a question).
void onInstanceMessage(const QString& message);
// At the exit, before the list is saved for the last time: later starts are no longer answered,
// and the links of those that were told theirs were taken, which the event loop did not open (or
// whose question the quit closed), are added to the list without a question; those starts are
// told by the last save. Links added before are not added twice.
void addLastHandedOverLinks(MainWindow* window);

// Receiver of a later start's message that was too long to hand over: the main window comes to
// the front with the notice below.
void onOversizedInstanceMessage(qint64 bytes);
// A message box that does not block, over `parent`, saying that links of `bytes` were dropped;
// one at a time.
void showDroppedLinksNotice(QWidget* parent, qint64 bytes);
