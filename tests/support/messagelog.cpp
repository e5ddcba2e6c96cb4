/*
 * Captures Qt log messages through one static handler. The constructor installs the handler and
 * keeps the previous one, which the handler calls after recording each message. The file-level
 * pointers let the static function reach the live log; after destruction they are null and nothing
 * is recorded.
 */
#include "support/messagelog.h"

namespace dravik_test {
namespace {

MessageLog* current = nullptr;
QtMessageHandler passOn = nullptr;

} // namespace

MessageLog::MessageLog()
{
    current = this;
    m_previous = qInstallMessageHandler(&MessageLog::handler);
    passOn = m_previous;
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
    passOn = nullptr;
}

QStringList MessageLog::messages(QtMsgType type) const
{
    QStringList texts;
    for (const Entry& entry : m_entries) {
        if (entry.type == type) {
            texts << entry.text;
        }
    }
    return texts;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (current) {
        current->m_entries.append(Entry{type, text});
    }
    if (passOn) {
        passOn(type, context, text);
    }
}

} // namespace dravik_test
