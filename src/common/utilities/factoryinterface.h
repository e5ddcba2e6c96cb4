#pragma once

#include <QString>

class QObject;

// Creates objects of one class for the XML object reader, which knows only the class name
// written in the file.
class FactoryInterface
{
public:
    explicit FactoryInterface(const QString& className) : m_className(className) {}
    virtual ~FactoryInterface() = default;
    virtual QObject* create() const = 0;

    const QString& className() const { return m_className; }

private:
    QString m_className;
};
