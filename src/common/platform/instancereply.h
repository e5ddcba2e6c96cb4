#pragma once

#include "common/platform/instanceserver.h"

#include <QString>

#include <memory>

namespace platform {

// What the later start that handed a message over is told, once the running instance has done
// what it asks: whether its links are stored. Copies stand for the same start, and only the first
// answer reaches it; an empty reply answers nothing.
class InstanceReply
{
public:
    using Result = InstanceServer::Result;

    InstanceReply() = default;
    InstanceReply(std::weak_ptr<InstanceServer> server, quint64 id)
        : m_server(std::move(server)), m_id(id)
    {}

    void send(Result result, const QString& why = QString()) const
    {
        if (const std::shared_ptr<InstanceServer> server = m_server.lock()) {
            server->answer(m_id, result, why);
        }
    }
    bool isNull() const { return m_id == 0; }

private:
    std::weak_ptr<InstanceServer> m_server;
    quint64 m_id = 0;
};

} // namespace platform
