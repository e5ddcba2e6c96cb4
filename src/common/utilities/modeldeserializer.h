#pragma once

#include <QHash>
#include <QMap>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPointer>
#include <QString>
#include <QStringRef>

#include <memory>
#include <unordered_map>
#include <vector>

class QObject;
class QXmlStreamReader;

// Reads the XML object format written by ModelSerializer back into an object tree. Child objects
// are created by class name through the class registry (createObjectByClassName), repeated
// objects are resolved by "objectId", attribute texts are converted to the property types and
// the collected children are handed to the container properties' setters.
//
// Lenient with values (a text that cannot be converted or written is logged and skipped), strict
// with structure (an unknown class, a broken alias, an XML error or too deep a nesting makes the
// whole read fail). Every object belongs to exactly one owner: an alias may name an object that
// no container holds yet, but one that a container already holds (or the same child twice) is a
// structural error. Objects the reader creates but hands to no setter, those of a failed read
// included, are deleted by the reader exactly once.
namespace utilities {

class ModelDeserializer
{
public:
    // Deeper documents are rejected rather than recursed into.
    static constexpr int kMaxNestingDepth = 100;

    explicit ModelDeserializer(QXmlStreamReader* stream);
    ~ModelDeserializer();
    ModelDeserializer(const ModelDeserializer&) = delete;
    ModelDeserializer& operator=(const ModelDeserializer&) = delete;

    // Reads the first element of the document into `object`; false when there is none, when
    // `elementName` is not empty and differs, or when the read fails. On false the object's
    // attributes and containers are untouched, but value elements met before the failure may
    // have been set. The state serves one document only.
    bool deserialize(QObject* object, const QString& elementName);

private:
    enum class Conversion
    {
        StringList,
        Enumeration,
        Bool,
        Signed,
        Unsigned,
        Double,
        Float,
        DateTime,
        Invalid,
        Text,
    };

    struct PropertyEntry
    {
        QMetaProperty property;
        QString name;
        int typeId = 0;
        Conversion conversion = Conversion::Text;
        qint64 minimum = 0;  // Signed only
        quint64 maximum = 0; // Signed and Unsigned
    };

    // Property name to property; any lookup costs one hash of the name and one comparison.
    class NameIndex
    {
    public:
        void add(const PropertyEntry& entry);
        const PropertyEntry* find(const QStringRef& name) const;

    private:
        void rebuild();

        std::vector<PropertyEntry> m_entries;
        std::vector<int> m_slots;
    };

    struct ClassInfo
    {
        NameIndex attributes; // every property that is not a list, map or object pointer
        NameIndex lists;      // QObjectList and QObject*
        NameIndex maps;       // QObjectMap
    };

    struct CreatedObject
    {
        QPointer<QObject> object;
        bool collected = false;  // put into a container of the element being read
        bool handedOver = false; // given to a container property's setter, which owns it now
    };

    struct CollectedList
    {
        const PropertyEntry* property;
        std::vector<int> objects; // indexes into m_created
    };
    struct CollectedMap
    {
        const PropertyEntry* property;
        QMap<QString, int> objects;
    };

    bool deserializeObjectInternal(QObject* object);
    const ClassInfo& classInfo(const QObject* object);
    void writeAttribute(QObject* object, const PropertyEntry& entry, const QStringRef& text);
    void applyMapProperties(QObject* object, const std::vector<CollectedMap>& maps);
    void applyListProperties(QObject* object, const std::vector<CollectedList>& lists);
    void releaseUnclaimedObjects();

    QXmlStreamReader* m_stream;
    QHash<quint64, int> m_objectsById; // index into m_created
    std::unordered_map<const QMetaObject*, std::unique_ptr<ClassInfo>> m_classes;
    std::vector<CreatedObject> m_created;
    int m_depth = 0;
};

// Reads the document's top element into `object`, see ModelDeserializer::deserialize.
bool deserializeModel(QXmlStreamReader* stream, QObject* object, const QString& elementName);

} // namespace utilities
