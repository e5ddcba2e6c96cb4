#pragma once

#include "common/utilities/objectcontainers.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QtCborCommon>
#include <QUrl>

#include <cstddef>

// Fixture classes for the XML object format: one property of every value type, owning
// containers of every kind, and a live-object count that shows leaks and double frees.
class LiveCount
{
public:
    LiveCount() { ++s_live; }
    LiveCount(const LiveCount&) = delete;
    ~LiveCount() { --s_live; }
    static int live() { return s_live; }

private:
    static int s_live;
};

class ValueHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList strings MEMBER m_strings)
    Q_PROPERTY(Colour colour MEMBER m_colour)
    Q_PROPERTY(bool flag MEMBER m_flag)
    Q_PROPERTY(int intValue MEMBER m_int)
    Q_PROPERTY(uint uintValue MEMBER m_uint)
    Q_PROPERTY(long longValue MEMBER m_long)
    Q_PROPERTY(ulong ulongValue MEMBER m_ulong)
    Q_PROPERTY(short shortValue MEMBER m_short)
    Q_PROPERTY(ushort ushortValue MEMBER m_ushort)
    Q_PROPERTY(qlonglong longLongValue MEMBER m_longLong)
    Q_PROPERTY(qulonglong uLongLongValue MEMBER m_uLongLong)
    Q_PROPERTY(char charValue MEMBER m_char)
    Q_PROPERTY(signed char sCharValue MEMBER m_sChar)
    Q_PROPERTY(uchar uCharValue MEMBER m_uChar)
    Q_PROPERTY(double doubleValue MEMBER m_double)
    Q_PROPERTY(float floatValue MEMBER m_float)
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(QUrl url MEMBER m_url)
    Q_PROPERTY(QDateTime time MEMBER m_time)
    Q_PROPERTY(QByteArray bytes MEMBER m_bytes)
    Q_PROPERTY(std::nullptr_t nothing MEMBER m_nothing)
    Q_PROPERTY(QCborSimpleType simple MEMBER m_simple)
    Q_PROPERTY(QPoint point MEMBER m_point)

public:
    enum Colour : int
    {
        Red = 0,
        Green = 1,
        Blue = 5,
    };
    Q_ENUM(Colour)

    Q_INVOKABLE ValueHolder() = default;

    QStringList m_strings;
    Colour m_colour = Red;
    bool m_flag = false;
    int m_int = 0;
    uint m_uint = 0;
    long m_long = 0;
    ulong m_ulong = 0;
    short m_short = 0;
    ushort m_ushort = 0;
    qlonglong m_longLong = 0;
    qulonglong m_uLongLong = 0;
    char m_char = 0;
    signed char m_sChar = 0;
    uchar m_uChar = 0;
    double m_double = 0;
    float m_float = 0;
    QString m_text;
    QUrl m_url;
    QDateTime m_time;
    QByteArray m_bytes;
    std::nullptr_t m_nothing = nullptr;
    QCborSimpleType m_simple = QCborSimpleType::Null;
    QPoint m_point;

private:
    LiveCount m_count;
};

// Owns everything its containers hold. The setters record what they saw of the node and of the
// children when they ran, to show the order in which the reader applies things.
class Node : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label MEMBER m_label)
    Q_PROPERTY(QObjectList items READ items WRITE setItems)
    Q_PROPERTY(QObjectMap named READ named WRITE setNamed)
    Q_PROPERTY(QObject* single READ single WRITE setSingle)

public:
    explicit Node(const QString& label = QString()) : m_label(label) {}
    ~Node() override;

    QObjectList items() const { return m_items; }
    void setItems(const QObjectList& items);
    QObjectMap named() const { return m_named; }
    void setNamed(const QObjectMap& named);
    QObject* single() const { return m_single; }
    void setSingle(QObject* single);

    Node* itemNode(int i) const { return qobject_cast<Node*>(m_items.value(i)); }

    QString m_label;
    QObjectList m_items;
    QObjectMap m_named;
    QObject* m_single = nullptr;
    QString m_labelWhenItemsSet;
    QStringList m_itemLabelsWhenSet;
    QStringList m_setterOrder; // names of the container setters, as they ran

private:
    LiveCount m_count;
};

// Deletes whatever it is handed: an object reached again through an alias is gone.
class Shredder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObjectList items READ items WRITE setItems)

public:
    QObjectList items() const { return {}; }
    void setItems(const QObjectList& items) { qDeleteAll(items); }

private:
    LiveCount m_count;
};

// Registers Node, ValueHolder and Shredder with the class registry.
void registerFixtureClasses();

// A whole document: declaration, `top` as the element `name`, automatic formatting. `ok` gets
// the serializer's result.
QString writeDocument(QObject* top, const QString& name = QStringLiteral("model"),
                      bool* ok = nullptr);

// Ids numbered 1, 2, ... by first appearance, so documents compare across runs.
QString renumberIds(const QString& xml);

// The warnings logged while it lives, instead of letting them through.
class WarningCollector
{
public:
    WarningCollector();
    ~WarningCollector();
    QStringList warnings() const { return s_warnings; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    static QStringList s_warnings;
    QtMessageHandler m_previous;
};
