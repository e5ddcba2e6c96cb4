#pragma once

#include <QHash>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSet>
#include <QString>
#include <QVector>

class QObject;
class QXmlStreamWriter;

// Writes an object tree as XML, generically, from its Qt properties.
//
// Each object occurrence is one element: the top object under the name the caller gives, any
// other under the name of the container property that holds it. Attributes come in the order
// "keyValue" (map entries only), "objectId" (the address in base 36), "className", then one per
// scalar property in property index order; container properties (QObjectList, QObjectMap,
// QObject*, QByteArray) follow as child elements. An object met again in the same document is
// written as an alias: element name, "keyValue" and "objectId" only.
//
// Characters that XML 1.0 cannot carry (control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF, unpaired surrogates) are written as U+FFFD, so the document
// always reads back and one odd file name cannot make every later save fail.
namespace utilities {

class ModelSerializer
{
public:
    explicit ModelSerializer(QXmlStreamWriter* stream);

    // Writes one top object; a null object writes nothing. The state serves one document only.
    // False when the XML writer reports an error (its device failed). A non-empty `className` is
    // written for the top object in place of its own: for an object that holds a copy of the
    // state of one of that class.
    bool serialize(QObject* object, const QString& elementName,
                   const QString& className = QString());

private:
    struct PropertyRecord
    {
        QMetaProperty property;
        QString name;
        int typeId = 0;
        QVector<QPair<int, QString>> enumKeys; // enumeration properties only
        bool isEnum = false;
    };
    struct ClassRecord
    {
        QString className;
        QVector<PropertyRecord> scalars;
        QVector<PropertyRecord> containers;
    };

    void writeObject(QObject* object, const QString& elementName, const QString* key);
    void writeScalar(QObject* object, const PropertyRecord& record);
    void writeContainer(QObject* object, const PropertyRecord& record);
    const ClassRecord& classRecord(const QMetaObject* metaObject);
    QString numberText(quint64 magnitude, bool negative, int base);
    QString decimalText(qint64 value)
    {
        return numberText(value < 0 ? 0 - quint64(value) : quint64(value), value < 0, 10);
    }

    QXmlStreamWriter* m_stream;
    const QObject* m_topObject = nullptr;
    QString m_topClassName;
    QSet<const QObject*> m_writtenObjects;
    QHash<const QMetaObject*, ClassRecord> m_classes;
    // One reusable text per length, so number attributes need no allocation.
    QString m_numberTexts[20];
};

// Writes `object` and everything it holds as one element named `elementName`; the caller writes
// the document start and end. False when the writer reports an error. `className`: see
// ModelSerializer::serialize.
bool serializeModel(QXmlStreamWriter* stream, QObject* object, const QString& elementName,
                    const QString& className = QString());

// Whether a property of this type is written as child elements.
bool isContainerPropertyType(int typeId);

} // namespace utilities
