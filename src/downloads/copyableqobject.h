#pragma once

#include <QObject>

// A QObject that value types can derive from. Copying never touches the QObject part (parent,
// name, children, dynamic properties, connections): every copy is a fresh parentless object.
class CopyableQObject : public QObject
{
    Q_OBJECT

public:
    CopyableQObject() = default;
    CopyableQObject(const CopyableQObject&) : QObject() {}
    CopyableQObject& operator=(const CopyableQObject&) { return *this; }
    ~CopyableQObject() override = default;
};
