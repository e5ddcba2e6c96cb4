#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace dravik_test {

// Collects the process's Qt log messages while it exists, and still passes them on.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();

    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList messages(QtMsgType type) const;
    void clear() { m_entries.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    struct Entry
    {
        QtMsgType type;
        QString text;
    };
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace dravik_test
