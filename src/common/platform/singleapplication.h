#pragma once

#include "common/platform/singleinstancepeer.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace platform {

// The application object of a program that runs once per user: a later start finds the running
// instance (isClient) and hands it a message instead of starting again. A process that is neither
// (no private folder for the instance lock) must not run. Messages are taken until the program
// starts quitting.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(const QString& id, int& argc, char** argv);
    ~SingleApplication() override;

    bool isClient() const;
    bool isPrimary() const;
    // True once the running instance has taken the message. False otherwise; this process may
    // then have become the instance itself (isPrimary), when the one it found had quit.
    bool sendMessage(const QString& message, int timeoutMs);
    // The same, and what the instance did with it (SingleInstancePeer::handOverMessage).
    SingleInstancePeer::HandOverResult handOverMessage(const QString& message, int timeoutMs,
                                                       int resultTimeoutMs);
    // Inside messageReceived: the later start is told what became of its links when this reply
    // is sent, not when messageReceived returns.
    InstanceReply delayReply();
    // Takes no more messages, and returns those taken that messageReceived has not carried yet
    // (the program quits before its event loop could): their later starts were told they were
    // taken, and wait for their replies.
    QList<SingleInstancePeer::TakenMessage> stopTakingMessages();
    // What decided this process's part, and why it may not run when it is neither.
    const SingleInstancePeer* peer() const { return m_peer; }

    // The window brought to the front by activateWindow(), and on every message when asked to.
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_activationWindow; }

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& message);
    // A later start's message was too long to be handed over; it was dropped.
    void oversizedMessageDropped(qint64 bytes);

private:
    SingleInstancePeer* m_peer = nullptr;
    QPointer<QWidget> m_activationWindow;
};

} // namespace platform
