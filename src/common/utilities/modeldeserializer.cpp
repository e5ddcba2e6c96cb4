/*
 * Reads one XML element into a QObject tree by Qt property names. Attributes become scalar
 * properties. Child elements without className or objectId become text properties. Child elements
 * with them become new objects made through the factory registry, read recursively and gathered
 * into list, single-object or map properties. Each class's property table is built once and
 * indexed by name in small hash tables. Every created object is recorded in m_created and marked
 * when an owner accepts it; the rest are deleted at the end of deserialize or in the destructor.
 * An objectId lets a later element refer back to an object already read.
 */
#include "common/utilities/modeldeserializer.h"

#include "common/utilities/assert.h"
#include "common/utilities/factoryregistry.h"
#include "common/utilities/objectcontainers.h"
#include "common/utilities/utils.h"

#include <QDateTime>
#include <QDebug>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace utilities {

namespace {

const QLatin1String kKeyValue("keyValue");
const QLatin1String kObjectId("objectId");
const QLatin1String kClassName("className");
const char kFunction[] = "utilities::ModelDeserializer::deserializeObjectInternal";

// Reads base-36 digits in either case and stops at the first other character: "1z" gives 1*36+35 =
// 71. An empty or missing id gives 0, which the caller treats as no id.
quint64 parseObjectId(const QStringRef& text)
{
    quint64 id = 0; // wraps on absurdly long ids: they stay opaque, only equality matters
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        id = id * 36 + digit;
    }
    return id;
}

// Decimal digits from `position` up to the first other character, refusing values above
// `limit`; false without digits or on overflow. Leaves `position` after the digits.
bool parseDigits(const QStringRef& text, int& position, quint64 limit, quint64& result)
{
    quint64 value = 0;
    const int start = position;
    for (; position < text.size(); ++position) {
        const ushort c = text.at(position).unicode();
        if (c < '0' || c > '9') {
            break;
        }
        const unsigned digit = c - '0';
        // Tests for overflow without computing value*10+digit. With limit 255, value 25 and digit
        // 6: (255-6)/10 = 24 < 25, so it is refused; with digit 5 it passes and gives 255.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    result = value;
    return position > start;
}

bool parseUnsigned(const QStringRef& text, quint64 limit, quint64& result)
{
    int position = 0;
    return parseDigits(text, position, limit, result);
}

bool parseSigned(const QStringRef& text, qint64 minimum, qint64 maximum, qint64& result)
{
    const bool negative = !text.isEmpty() && text.at(0) == QLatin1Char('-');
    // For a negative text the limit is the magnitude of the minimum, built as -(minimum+1)+1 so
    // that it does not overflow: for int, -(-2147483648+1)+1 = 2147483648.
    const quint64 limit = negative ? quint64(-(minimum + 1)) + 1 : quint64(maximum);
    int position = negative ? 1 : 0;
    quint64 magnitude = 0;
    if (!parseDigits(text, position, limit, magnitude)) {
        return false;
    }
    // One is taken from the magnitude before negating and subtracted after, so the qint64
    // minimum's magnitude converts without overflow.
    result = !negative ? qint64(magnitude) : magnitude == 0 ? 0 : -qint64(magnitude - 1) - 1;
    return true;
}

// One digit run of a date-time, then its separator unless it is the last.
bool readDateTimeField(const QStringRef& text, int& position, QChar separator, int& value)
{
    quint64 number = 0;
    if (!parseDigits(text, position, 999999999, number)) {
        return false;
    }
    value = int(number);
    // A null separator marks the last field of the group.
    if (separator.isNull()) {
        return true;
    }
    if (position >= text.size() || text.at(position) != separator) {
        return false;
    }
    ++position;
    return true;
}

// "yyyy-MM-ddThh:mm" with optional ":ss"; the rest (milliseconds, zone) is ignored.
bool parseDateTime(const QStringRef& text, QDateTime& result)
{
    int position = 0;
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    if (!readDateTimeField(text, position, QLatin1Char('-'), year) ||
        !readDateTimeField(text, position, QLatin1Char('-'), month) ||
        !readDateTimeField(text, position, QLatin1Char('T'), day) ||
        !readDateTimeField(text, position, QLatin1Char(':'), hours) ||
        !readDateTimeField(text, position, QChar(), minutes)) {
        return false;
    }
    if (position < text.size() && text.at(position) == QLatin1Char(':')) {
        ++position;
        // A colon without digits leaves the seconds at zero rather than failing the whole value.
        if (!readDateTimeField(text, position, QChar(), seconds)) {
            seconds = 0;
        }
    }
    result = QDateTime(QDate(year, month, day), QTime(hours, minutes, seconds), Qt::LocalTime);
    return true;
}

template <typename T>
QVariant variantOf(int typeId, T value)
{
    // The QVariant constructor copies the value at the pointer as the given meta-type, so T must
    // match typeId exactly; hence the casts in the callers.
    return QVariant(typeId, &value);
}

QVariant signedVariant(int typeId, qint64 value)
{
    switch (typeId) {
    case QMetaType::Int:
        return variantOf(typeId, int(value));
    case QMetaType::Long:
        return variantOf(typeId, long(value));
    case QMetaType::Short:
        return variantOf(typeId, short(value));
    case QMetaType::Char:
        return variantOf(typeId, char(value));
    case QMetaType::SChar:
        return variantOf(typeId, static_cast<signed char>(value));
    default:
        return variantOf(typeId, qlonglong(value));
    }
}

QVariant unsignedVariant(int typeId, quint64 value)
{
    switch (typeId) {
    case QMetaType::UInt:
        return variantOf(typeId, uint(value));
    case QMetaType::ULong:
        return variantOf(typeId, ulong(value));
    case QMetaType::UShort:
        return variantOf(typeId, ushort(value));
    case QMetaType::UChar:
        return variantOf(typeId, uchar(value));
    default:
        return variantOf(typeId, qulonglong(value));
    }
}

template <typename T>
void setSignedRange(qint64& minimum, quint64& maximum)
{
    minimum = std::numeric_limits<T>::min();
    maximum = quint64(std::numeric_limits<T>::max());
}

} // namespace

// Every add rebuilds the whole table; entries are added only while a class's info is being built.
void ModelDeserializer::NameIndex::add(const PropertyEntry& entry)
{
    m_entries.push_back(entry);
    rebuild();
}

void ModelDeserializer::NameIndex::rebuild()
{
    // The capacity is the smallest power of two, at least 4, that is at least twice the entry
    // count, so the table is at most half full and the mask replaces modulo: 3 entries give 8
    // slots.
    size_t capacity = 4;
    while (capacity < m_entries.size() * 2) {
        capacity *= 2;
    }
    m_slots.assign(capacity, -1);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Linear probing: a taken slot sends the entry on to the next one, wrapping through the
        // mask.
        size_t slot = qHash(m_entries[i].name) & (capacity - 1);
        while (m_slots[slot] != -1) {
            slot = (slot + 1) & (capacity - 1);
        }
        m_slots[slot] = int(i);
    }
}

const ModelDeserializer::PropertyEntry*
ModelDeserializer::NameIndex::find(const QStringRef& name) const
{
    if (m_entries.empty()) {
        return nullptr;
    }
    const size_t mask = m_slots.size() - 1;
    // The probe stops at an empty slot, and one always exists because the table is at most half
    // full.
    for (size_t slot = qHash(name) & mask; m_slots[slot] != -1; slot = (slot + 1) & mask) {
        const PropertyEntry& entry = m_entries[size_t(m_slots[slot])];
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

ModelDeserializer::ModelDeserializer(QXmlStreamReader* stream) : m_stream(stream) {}

ModelDeserializer::~ModelDeserializer()
{
    releaseUnclaimedObjects();
}

bool ModelDeserializer::deserialize(QObject* object, const QString& elementName)
{
    // Accepts a reader already on a start element, or moves it to the next one.
    if (!m_stream->isStartElement() && !m_stream->readNextStartElement()) {
        return false;
    }
    if (!elementName.isEmpty() && m_stream->name() != elementName) {
        return false;
    }
    const bool result = deserializeObjectInternal(object);
    // Objects handed to no owner are freed after each top-level read, also when the read fails.
    releaseUnclaimedObjects();
    return result;
}

bool ModelDeserializer::deserializeObjectInternal(QObject* object)
{
    if (!object) {
        return false;
    }
    // Caps the recursion over nested objects at kMaxNestingDepth.
    if (m_depth >= kMaxNestingDepth) {
        qWarning() << "Document structure is wrong: objects are nested too deeply";
        return false;
    }
    struct DepthGuard
    {
        int& depth;
        // Increments on entry and decrements on every return path.
        explicit DepthGuard(int& d) : depth(++d) {}
        ~DepthGuard() { --depth; }
    } depthGuard(m_depth);

    const QXmlStreamAttributes attributes = m_stream->attributes();
    const ClassInfo& info = classInfo(object);
    std::vector<CollectedList> lists;
    std::vector<CollectedMap> maps;

    while (m_stream->readNextStartElement()) {
        const QXmlStreamAttributes childAttributes = m_stream->attributes();
        // A plain element: its text is set by name through setProperty, which makes a dynamic
        // property when the class declares none of that name.
        if (!childAttributes.hasAttribute(kClassName) && !childAttributes.hasAttribute(kObjectId)) {
            const QByteArray name = m_stream->name().toUtf8();
            const QString text = m_stream->readElementText();
            if (m_stream->hasError()) {
                break;
            }
            object->setProperty(name.constData(), text);
            continue;
        }

        // Copied now: the reader's name is gone once the child has been read.
        const QString name = m_stream->name().toString();
        const QStringRef key = childAttributes.value(kKeyValue);
        // A keyValue attribute makes the child a map entry; without it, the element name is looked
        // up among the list and single-object properties. An unknown name gives no container.
        const PropertyEntry* container =
            key.isEmpty() ? info.lists.find(QStringRef(&name)) : info.maps.find(QStringRef(&name));
        const quint64 id = parseObjectId(childAttributes.value(kObjectId));

        int index = -1;
        // Id 0 means no id, so it never matches an earlier object.
        const auto known = id != 0 ? m_objectsById.constFind(id) : m_objectsById.constEnd();
        if (known != m_objectsById.constEnd()) {
            index = *known;
            if (!m_created[size_t(index)].object) {
                qWarning() << "Repeating object was deleted";
                return false;
            }
            // An alias element must be empty: it only names the earlier object.
            if (m_stream->readNextStartElement()) {
                qWarning() << "Document structure is wrong: child element found in the alias node";
                return false;
            }
            if (m_stream->hasError()) {
                break;
            }
            // An object may sit in only one container, so that at most one owner receives it.
            if (m_created[size_t(index)].collected) {
                qWarning() << "Document structure is wrong: the repeated object is already held "
                              "by a container";
                return false;
            }
        } else {
            const QString className = childAttributes.value(kClassName).toString();
            // An unknown class gives null, which the recursive call refuses, failing the whole
            // read.
            QObject* child = createObjectByClassName(className);
            if (child) {
                index = int(m_created.size());
                m_created.push_back(CreatedObject{child});
            }
            if (!deserializeObjectInternal(child)) {
                qWarning().noquote().nospace()
                    << kFunction << ": cannot serialize object with name: " << name
                    << ", className: " << className;
                return false;
            }
            // The id is recorded only after the object's own children were read, so nothing inside
            // the object can refer back to it.
            if (id != 0) {
                m_objectsById.insert(id, index);
            }
        }

        if (!container) {
            continue; // not attached to anything; released at the end
        }
        m_created[size_t(index)].collected = true;
        if (key.isEmpty()) {
            // All children for one property gather in one entry, in document order.
            auto it = std::find_if(lists.begin(), lists.end(), [container](const CollectedList& l) {
                return l.property == container;
            });
            if (it == lists.end()) {
                it = lists.insert(lists.end(), CollectedList{container, {}});
            }
            it->objects.push_back(index);
        } else {
            auto it = std::find_if(maps.begin(), maps.end(), [container](const CollectedMap& m) {
                return m.property == container;
            });
            if (it == maps.end()) {
                it = maps.insert(maps.end(), CollectedMap{container, {}});
            }
            // A repeated key keeps only the last object; the earlier one is never handed over and
            // is freed with the unclaimed ones.
            it->objects.insert(key.toString(), index);
        }
    }

    if (m_stream->hasError()) {
        qWarning().noquote().nospace()
            << kFunction << ": serialization error: " << m_stream->errorString()
            << " at line: " << m_stream->lineNumber() << ", column: " << m_stream->columnNumber();
        return false;
    }

    // Attributes are applied only after all children were read; maps are applied before lists.
    // Attributes with no matching property are skipped.
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (const PropertyEntry* entry = info.attributes.find(attribute.qualifiedName())) {
            writeAttribute(object, *entry, attribute.value());
        }
    }
    applyMapProperties(object, maps);
    applyListProperties(object, lists);
    return true;
}

const ModelDeserializer::ClassInfo& ModelDeserializer::classInfo(const QObject* object)
{
    const QMetaObject* metaObject = object->metaObject();
    // Tables are keyed by meta-object, so each subclass gets its own; operator[] makes an empty
    // slot on first use.
    std::unique_ptr<ClassInfo>& slot = m_classes[metaObject];
    if (slot) {
        return *slot;
    }

    const int qObjectListId = qObjectListTypeId();
    const int qObjectMapId = qObjectMapTypeId();
    DRAVIK_ASSERT(qObjectListId != 0);
    DRAVIK_ASSERT(qObjectMapId != 0);

    slot = std::make_unique<ClassInfo>();
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        // objectName is never read from the document.
        if (qstrcmp(property.name(), "objectName") == 0) {
            continue;
        }
        PropertyEntry entry;
        entry.property = property;
        entry.name = QString::fromLatin1(property.name());
        entry.typeId = property.userType();
        // A single QObject* property is gathered like a list; applyListProperties then uses only
        // its first object.
        if (entry.typeId == qObjectListId || entry.typeId == QMetaType::QObjectStar) {
            slot->lists.add(entry);
            continue;
        }
        if (entry.typeId == qObjectMapId) {
            slot->maps.add(entry);
            continue;
        }

        // Enumerations are checked before the switch because their user type is the enum's own id,
        // not a basic type.
        if (property.isEnumType()) {
            entry.conversion = Conversion::Enumeration;
        } else {
            switch (entry.typeId) {
            case QMetaType::QStringList:
                entry.conversion = Conversion::StringList;
                break;
            case QMetaType::Bool:
                entry.conversion = Conversion::Bool;
                break;
            case QMetaType::Int:
                entry.conversion = Conversion::Signed;
                setSignedRange<int>(entry.minimum, entry.maximum);
                break;
            case QMetaType::Long:
                entry.conversion = Conversion::Signed;
                setSignedRange<long>(entry.minimum, entry.maximum);
                break;
            case QMetaType::Short:
                entry.conversion = Conversion::Signed;
                setSignedRange<short>(entry.minimum, entry.maximum);
                break;
            case QMetaType::Char:
                entry.conversion = Conversion::Signed;
                setSignedRange<char>(entry.minimum, entry.maximum);
                break;
            case QMetaType::SChar:
                entry.conversion = Conversion::Signed;
                setSignedRange<signed char>(entry.minimum, entry.maximum);
                break;
            case QMetaType::LongLong:
                entry.conversion = Conversion::Signed;
                setSignedRange<qlonglong>(entry.minimum, entry.maximum);
                break;
            case QMetaType::UInt:
                entry.conversion = Conversion::Unsigned;
                entry.maximum = std::numeric_limits<uint>::max();
                break;
            case QMetaType::ULong:
                entry.conversion = Conversion::Unsigned;
                entry.maximum = std::numeric_limits<ulong>::max();
                break;
            case QMetaType::UShort:
                entry.conversion = Conversion::Unsigned;
                entry.maximum = std::numeric_limits<ushort>::max();
                break;
            case QMetaType::UChar:
                entry.conversion = Conversion::Unsigned;
                entry.maximum = std::numeric_limits<uchar>::max();
                break;
            case QMetaType::ULongLong:
                entry.conversion = Conversion::Unsigned;
                entry.maximum = std::numeric_limits<qulonglong>::max();
                break;
            case QMetaType::Double:
                entry.conversion = Conversion::Double;
                break;
            case QMetaType::Float:
                entry.conversion = Conversion::Float;
                break;
            case QMetaType::QDateTime:
                entry.conversion = Conversion::DateTime;
                break;
            case QMetaType::Void:
            case QMetaType::Nullptr:
            // These types cannot be written from text; writeAttribute writes an empty variant for
            // them.
            case QMetaType::QCborSimpleType:
                entry.conversion = Conversion::Invalid;
                break;
            default:
                // Every other type reaches QMetaProperty::write as a string and relies on
                // QVariant's conversion.
                entry.conversion = Conversion::Text;
                break;
            }
        }
        slot->attributes.add(entry);
    }
    return *slot;
}

void ModelDeserializer::writeAttribute(QObject* object, const PropertyEntry& entry,
                                       const QStringRef& text)
{
    QVariant value;
    bool converted = true;
    switch (entry.conversion) {
    case Conversion::StringList:
        // Split on '|' with no escaping; an empty text gives a list holding one empty string.
        value = text.toString().split(QLatin1Char('|'));
        break;
    case Conversion::Enumeration: {
        const QByteArray key = text.toLatin1().trimmed();
        if (key.isEmpty()) {
            return;
        }
        bool isNumber = false;
        int number = key.toInt(&isNumber);
        if (!isNumber) {
            // A name that is not a key of the enumerator gives -1 from keyToValue, and that value
            // is written.
            number = entry.property.enumerator().keyToValue(key.constData());
        }
        value = number;
        break;
    }
    case Conversion::Bool:
        // Only empty, "0" and "false" are false: "False" or "no" read as true.
        value = !(text.isEmpty() || text == QLatin1String("0") || text == QLatin1String("false"));
        break;
    case Conversion::Signed: {
        qint64 number = 0;
        converted = parseSigned(text, entry.minimum, qint64(entry.maximum), number);
        if (converted) {
            value = signedVariant(entry.typeId, number);
        }
        break;
    }
    case Conversion::Unsigned: {
        quint64 number = 0;
        converted = parseUnsigned(text, entry.maximum, number);
        if (converted) {
            value = unsignedVariant(entry.typeId, number);
        }
        break;
    }
    case Conversion::Double:
        value = text.toDouble(&converted);
        break;
    case Conversion::Float:
        value = text.toFloat(&converted);
        break;
    case Conversion::DateTime: {
        QDateTime dateTime;
        converted = parseDateTime(text, dateTime);
        value = dateTime;
        break;
    }
    case Conversion::Invalid:
        break;
    case Conversion::Text:
        value = text.toString();
        break;
    }

    // Empty text that fails conversion is skipped silently; other failures are logged, with the
    // value passed through loggableUrl.
    if (!converted) {
        if (!text.isEmpty()) {
            qWarning().noquote().nospace()
                << kFunction << ": could not convert property with name: " << entry.name
                << " and value: " << loggableUrl(text.toString())
                << " to type: " << entry.property.typeName();
        }
        return;
    }
    if (!entry.property.write(object, value) && !text.isEmpty()) {
        qWarning().noquote().nospace()
            << kFunction << ": could not write property with name: " << entry.name
            << " and value: " << loggableUrl(text.toString())
            << " and type: " << entry.property.typeName();
    }
}

void ModelDeserializer::applyMapProperties(QObject* object, const std::vector<CollectedMap>& maps)
{
    for (const CollectedMap& collected : maps) {
        QObjectMap map;
        for (auto it = collected.objects.cbegin(); it != collected.objects.cend(); ++it) {
            // A null entry is left out of the map.
            if (QObject* child = m_created[size_t(it.value())].object) {
                map.insert(it.key(), child);
            }
        }
        // Only a successful write marks the objects as handed over; otherwise they are freed at
        // release.
        if (collected.property->property.write(object, QVariant::fromValue(map))) {
            for (const int index : collected.objects) {
                m_created[size_t(index)].handedOver = true;
            }
        }
    }
}

void ModelDeserializer::applyListProperties(QObject* object,
                                            const std::vector<CollectedList>& lists)
{
    for (const CollectedList& collected : lists) {
        DRAVIK_ASSERT(!collected.objects.empty());
        if (collected.property->typeId == QMetaType::QObjectStar) {
            // Only the first is used; the others are released with the unattached objects.
            const int index = collected.objects.front();
            QObject* child = m_created[size_t(index)].object;
            if (collected.property->property.write(object, QVariant::fromValue(child))) {
                m_created[size_t(index)].handedOver = true;
            }
            continue;
        }
        QObjectList list;
        list.reserve(int(collected.objects.size()));
        for (const int index : collected.objects) {
            if (QObject* child = m_created[size_t(index)].object) {
                list.append(child);
            }
        }
        if (collected.property->property.write(object, QVariant::fromValue(list))) {
            for (const int index : collected.objects) {
                m_created[size_t(index)].handedOver = true;
            }
        }
    }
}

void ModelDeserializer::releaseUnclaimedObjects()
{
    // Owners free what was handed to them; deleting an unclaimed object can therefore only free
    // objects it was handed, never another unclaimed one.
    for (CreatedObject& created : m_created) {
        if (!created.handedOver) {
            delete created.object.data();
        }
    }
    // Clearing makes a second call, such as the destructor's after deserialize, do nothing.
    m_created.clear();
    m_objectsById.clear();
}

bool deserializeModel(QXmlStreamReader* stream, QObject* object, const QString& elementName)
{
    DRAVIK_ASSERT(stream);
    // Each call gets a fresh deserializer, so ids and created objects never carry over between
    // documents.
    ModelDeserializer deserializer(stream);
    return deserializer.deserialize(object, elementName);
}

} // namespace utilities
