/*
 * Writes an object tree to XML by walking each object's Qt properties. serialize records the top
 * object and its optional class name, then writeObject emits one element per object occurrence,
 * and writeContainer recurses into list, map and single-object properties and writes byte arrays
 * as CDATA children. classRecord gathers each class's property metadata once, keyed by
 * meta-object. m_writtenObjects makes a second occurrence of an object an alias element. Free text
 * passes through xmlSafeText, and integers go through numberText, which reuses one cached string
 * per text length.
 */
#include "common/utilities/modelserializer.h"

#include "common/utilities/assert.h"
#include "common/utilities/objectcontainers.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamWriter>

#include <cstring>

namespace utilities {

namespace {

const QString kKeyValue = QStringLiteral("keyValue");
const QString kObjectId = QStringLiteral("objectId");
const QString kClassName = QStringLiteral("className");
const QString kFalseText = QStringLiteral("0");
const QString kTrueText = QStringLiteral("1");
const QChar kReplacement(0xFFFD);

bool isXmlChar(ushort c)
{
    // Below 0x20 only tab, line feed and carriage return pass; from 0x20 up everything passes
    // except 0xFFFE and 0xFFFF. Surrogates pass here, so callers must check pairing themselves.
    return c >= 0x20 ? c < 0xFFFE : (c == 0x9 || c == 0xA || c == 0xD);
}

// The text with every character XML 1.0 cannot hold replaced by U+FFFD; shares the input when
// there is nothing to replace, which is nearly always.
QString xmlSafeText(const QString& text)
{
    const QChar* data = text.constData();
    const int size = text.size();
    int i = 0;
    // The first pass only looks for the first character to replace, so the common case copies
    // nothing; 0x20 to 0xD7FF is the fast path.
    for (; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (c >= 0x20 && c < 0xD800) {
            continue;
        }
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
                // A valid pair is skipped as a whole, so its low half is never seen alone and
                // replaced.
                ++i;
                continue;
            }
            break;
        }
        if (QChar::isLowSurrogate(c) || !isXmlChar(c)) {
            break;
        }
    }
    if (i == size) {
        return text;
    }

    // Writing through data() detaches the copy, so the caller's string stays unchanged; scanning
    // resumes at i because everything before it is known to be valid.
    QString result = text;
    QChar* out = result.data();
    for (; i < size; ++i) {
        const ushort c = out[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < size && QChar::isLowSurrogate(out[i + 1].unicode())) {
                ++i;
            } else {
                // A high surrogate with no low one after it is replaced, e.g. U+D800 followed by
                // "a" becomes U+FFFD followed by "a".
                out[i] = kReplacement;
            }
        } else if (QChar::isLowSurrogate(c) || !isXmlChar(c)) {
            out[i] = kReplacement;
        }
    }
    return result;
}

// Types that carry no value; writeScalar writes empty text for them.
bool isVoidType(int typeId)
{
    return typeId == QMetaType::Void || typeId == QMetaType::Nullptr ||
           typeId == QMetaType::QCborSimpleType;
}

// Reads the variant's storage as T without conversion, so the caller must first have checked that
// the variant's user type is T.
template <typename T>
T storedValue(const QVariant& value)
{
    return *static_cast<const T*>(value.constData());
}

} // namespace

bool isContainerPropertyType(int typeId)
{
    // QByteArray counts as a container so that it is written as a CDATA child element rather than
    // as an attribute.
    return typeId == qObjectListTypeId() || typeId == qObjectMapTypeId() ||
           typeId == QMetaType::QObjectStar || typeId == QMetaType::QByteArray;
}

ModelSerializer::ModelSerializer(QXmlStreamWriter* stream) : m_stream(stream)
{
    m_writtenObjects.reserve(8);
}

bool ModelSerializer::serialize(QObject* object, const QString& elementName,
                                const QString& className)
{
    // Recorded so that writeObject substitutes the class name for this object only.
    m_topObject = object;
    m_topClassName = className;
    writeObject(object, elementName, nullptr);
    // The writer's error state after the whole tree covers every write made along the way.
    return !m_stream->hasError();
}

void ModelSerializer::writeObject(QObject* object, const QString& elementName, const QString* key)
{
    if (!object) {
        return;
    }
    m_stream->writeStartElement(elementName);
    if (key) {
        m_stream->writeAttribute(kKeyValue, xmlSafeText(*key));
    }
    // Written before the alias check, so an alias carries the same id as the first occurrence.
    m_stream->writeAttribute(kObjectId, numberText(reinterpret_cast<quintptr>(object), false, 36));

    const int countBefore = m_writtenObjects.size();
    // QSet::insert does not report whether the object was already present, so an unchanged size
    // detects the repeat.
    m_writtenObjects.insert(object);
    if (m_writtenObjects.size() == countBefore) {
        m_stream->writeEndElement(); // an alias of the earlier occurrence
        return;
    }

    const ClassRecord& record = classRecord(object->metaObject());
    m_stream->writeAttribute(kClassName, object == m_topObject && !m_topClassName.isEmpty()
                                             ? m_topClassName
                                             : record.className);
    // Attributes must come before any child element, so every scalar property is written before
    // the containers.
    for (const PropertyRecord& property : record.scalars) {
        writeScalar(object, property);
    }
    for (const PropertyRecord& property : record.containers) {
        writeContainer(object, property);
    }
    m_stream->writeEndElement();
}

void ModelSerializer::writeScalar(QObject* object, const PropertyRecord& record)
{
    QVariant value = record.property.read(object);
    // A failed read becomes the default value of the property type, so an int property still
    // writes "0"; void-like types stay invalid and write empty text.
    if (!value.isValid() && !isVoidType(record.typeId)) {
        value = QVariant(record.typeId, nullptr);
    }

    QString text;
    const int type = value.userType();
    if (type == QMetaType::QStringList) {
        text = storedValue<QStringList>(value).join(QLatin1Char('|'));
    } else if (record.isEnum) {
        // Depending on what is registered, an enumeration reads as an int or as its own type.
        const int number = type == QMetaType::Int ? storedValue<int>(value) : value.toInt();
        // When no key matches, e.g. a flag combination 3 with keys 1 and 2, the decimal number is
        // kept; with several keys sharing a value, the first one wins.
        text = decimalText(number);
        for (const auto& key : record.enumKeys) {
            if (key.first == number) {
                text = key.second;
                break;
            }
        }
    } else {
        switch (type) {
        case QMetaType::Bool:
            text = storedValue<bool>(value) ? kTrueText : kFalseText;
            break;
        // The integer cases use numberText, so no string is allocated per attribute; unsigned
        // types pass their magnitude directly.
        case QMetaType::Int:
            text = decimalText(storedValue<int>(value));
            break;
        case QMetaType::UInt:
            text = numberText(storedValue<uint>(value), false, 10);
            break;
        case QMetaType::Long:
            text = decimalText(storedValue<long>(value));
            break;
        case QMetaType::ULong:
            text = numberText(storedValue<ulong>(value), false, 10);
            break;
        case QMetaType::Short:
            text = decimalText(storedValue<short>(value));
            break;
        case QMetaType::UShort:
            text = numberText(storedValue<ushort>(value), false, 10);
            break;
        case QMetaType::LongLong:
            text = decimalText(storedValue<qlonglong>(value));
            break;
        case QMetaType::ULongLong:
            text = numberText(storedValue<qulonglong>(value), false, 10);
            break;
        case QMetaType::Char:
            // char widens to qint64 with the platform's signedness of char.
            text = decimalText(storedValue<char>(value));
            break;
        case QMetaType::SChar:
            text = decimalText(storedValue<signed char>(value));
            break;
        case QMetaType::UChar:
            text = numberText(storedValue<uchar>(value), false, 10);
            break;
        default:
            // Any other type is converted with toString; unknown and void types leave the text
            // empty.
            if (!isVoidType(type) && type != QMetaType::UnknownType) {
                text = xmlSafeText(value.toString());
            }
            break;
        }
    }
    // Written even when empty, so every scalar property appears as an attribute.
    m_stream->writeAttribute(record.name, text);
}

void ModelSerializer::writeContainer(QObject* object, const PropertyRecord& record)
{
    const QVariant value = record.property.read(object);
    if (record.typeId == qObjectMapTypeId()) {
        const QObjectMap map = value.value<QObjectMap>();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Each entry's key becomes its keyValue attribute, and entries come out in QMap key
            // order.
            writeObject(it.value(), record.name, &it.key());
        }
    } else if (record.typeId == qObjectListTypeId()) {
        const QObjectList list = value.value<QObjectList>();
        for (QObject* entry : list) {
            // Null entries write nothing, because writeObject returns on null.
            writeObject(entry, record.name, nullptr);
        }
    } else if (record.typeId == QMetaType::QObjectStar) {
        writeObject(value.value<QObject*>(), record.name, nullptr);
    } else {
        const QByteArray bytes = value.toByteArray();
        // The text ends at the first NUL byte, e.g. "ab\0cd" writes "ab", and the rest is decoded
        // as UTF-8.
        const int length = int(qstrnlen(bytes.constData(), uint(bytes.size())));
        m_stream->writeStartElement(record.name);
        m_stream->writeCDATA(xmlSafeText(QString::fromUtf8(bytes.constData(), length)));
        m_stream->writeEndElement();
    }
}

const ModelSerializer::ClassRecord& ModelSerializer::classRecord(const QMetaObject* metaObject)
{
    // Each meta-object is examined once per serializer; later objects of the same class reuse the
    // record.
    auto it = m_classes.find(metaObject);
    if (it != m_classes.end()) {
        return *it;
    }

    ClassRecord record;
    record.className = QString::fromLatin1(metaObject->className());
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        // objectName is never written.
        if (qstrcmp(property.name(), "objectName") == 0) {
            continue;
        }
        PropertyRecord entry;
        entry.property = property;
        entry.name = QString::fromLatin1(property.name());
        entry.typeId = property.userType();
        entry.isEnum = property.isEnumType();
        if (entry.isEnum) {
            const QMetaEnum enumerator = property.enumerator();
            // The keys are copied once per class, so writeScalar needs no QMetaEnum lookups.
            for (int k = 0; k < enumerator.keyCount(); ++k) {
                entry.enumKeys.append(
                    {enumerator.value(k), QString::fromLatin1(enumerator.key(k))});
            }
        }
        if (isContainerPropertyType(entry.typeId)) {
            record.containers.append(entry);
        } else {
            record.scalars.append(entry);
        }
    }
    return *m_classes.insert(metaObject, record);
}

QString ModelSerializer::numberText(quint64 magnitude, bool negative, int base)
{
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    ushort buffer[66];
    ushort* end = buffer + sizeof(buffer) / sizeof(buffer[0]);
    ushort* begin = end;
    // The digits are produced last first from the end of the buffer; the do-while makes zero
    // produce "0". In base 36, 255 gives 255 % 36 = 3 and 255 / 36 = 7, so "73".
    do {
        *--begin = ushort(kDigits[magnitude % unsigned(base)]);
        magnitude /= unsigned(base);
    } while (magnitude != 0);
    if (negative) {
        *--begin = '-';
    }
    const int length = int(end - begin);
    // Texts longer than the 20 cached lengths get a fresh string.
    if (length > int(sizeof(m_numberTexts) / sizeof(m_numberTexts[0]))) {
        return QString(reinterpret_cast<const QChar*>(begin), length);
    }

    // There is one slot per length, e.g. a text of 2 characters uses slot 1.
    QString& cached = m_numberTexts[length - 1];
    // A shared slot is still referenced by an earlier returned text, and overwriting it in place
    // would change that text too.
    if (cached.isNull() || !cached.isDetached()) {
        // Either the first text of this length or an earlier result is still held by someone.
        if (cached.isNull()) {
            cached = QString(reinterpret_cast<const QChar*>(begin), length);
            return cached;
        }
        return QString(reinterpret_cast<const QChar*>(begin), length);
    }
    // The slot is unshared and already has this length, so the new digits overwrite its buffer
    // without reallocating.
    std::memcpy(static_cast<void*>(cached.data()), begin, size_t(length) * sizeof(ushort));
    DRAVIK_ASSERT(cached.size() == length);
    DRAVIK_ASSERT(cached.constData()[length] == QChar(0));
    return cached;
}

bool serializeModel(QXmlStreamWriter* stream, QObject* object, const QString& elementName,
                    const QString& className)
{
    DRAVIK_ASSERT(stream);
    // A new serializer per call gives each document its own alias set and caches.
    ModelSerializer serializer(stream);
    return serializer.serialize(object, elementName, className);
}

} // namespace utilities
