#include "common/platform/singleapplication.h"

#include "common/platform/singleinstancepeer.h"

#include <QWidget>

namespace platform {

SingleApplication::SingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_peer(new SingleInstancePeer(id, this))
{
    connect(m_peer, &SingleInstancePeer::messageReceived, this,
            &SingleApplication::messageReceived);
    connect(m_peer, &SingleInstancePeer::oversizedMessageDropped, this,
            &SingleApplication::oversizedMessageDropped);
    // A link taken while the list is being saved for the last time would be lost: later starts
    // wait for this process to exit instead, and one of them runs in its place. Those taken
    // until now are still answered once the last save has stored them.
    connect(this, &QCoreApplication::aboutToQuit, m_peer, &SingleInstancePeer::stopListening);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isClient() const
{
    return m_peer->isClient();
}

bool SingleApplication::isPrimary() const
{
    return m_peer->isPrimary();
}

QList<SingleInstancePeer::TakenMessage> SingleApplication::stopTakingMessages()
{
    m_peer->stopListening();
    return m_peer->takeUndeliveredMessages();
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    return m_peer->sendMessage(message, timeoutMs);
}

SingleInstancePeer::HandOverResult
SingleApplication::handOverMessage(const QString& message, int timeoutMs, int resultTimeoutMs)
{
    return m_peer->handOverMessage(message, timeoutMs, resultTimeoutMs);
}

InstanceReply SingleApplication::delayReply()
{
    return m_peer->delayReply();
}

void SingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    disconnect(m_peer, &SingleInstancePeer::messageReceived, this,
               &SingleApplication::activateWindow);
    if (activateOnMessage) {
        connect(m_peer, &SingleInstancePeer::messageReceived, this,
                &SingleApplication::activateWindow);
    }
}

void SingleApplication::activateWindow()
{
    if (!m_activationWindow) {
        return;
    }
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

} // namespace platform
