/*
 * Implements the fixture classes' ownership rules and the helpers that tests use around the XML
 * object format. Node's container setters own what they are handed, and they delete only the
 * previously held objects that are not handed back. writeDocument wraps the serializer in a
 * complete document. renumberIds makes object ids comparable across runs. WarningCollector
 * captures warning messages for as long as it lives.
 */
#include "xmlfixtures.h"

#include "common/utilities/classfactory.h"
#include "common/utilities/factoryregistry.h"
#include "common/utilities/modelserializer.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamWriter>

int LiveCount::s_live = 0;

namespace {

// Deletes the held objects that are not in `kept`.
void deleteReplaced(const QObjectList& held, const QObjectList& kept)
{
    // A set gives constant-time membership tests. An object present in both lists survives, so
    // setting a container to its current contents deletes nothing.
    const QSet<QObject*> keep(kept.begin(), kept.end());
    for (QObject* object : held) {
        if (!keep.contains(object)) {
            delete object;
        }
    }
}

} // namespace

Node::~Node()
{
    qDeleteAll(m_items);
    qDeleteAll(m_named);
    delete m_single;
}

void Node::setItems(const QObjectList& items)
{
    m_setterOrder << QStringLiteral("items");
    deleteReplaced(m_items, items);
    m_items = items;
    // These are snapshots taken when the reader calls the setter. They let a test see whether the
    // node's label and each child's label had already been applied at that moment.
    m_labelWhenItemsSet = m_label;
    m_itemLabelsWhenSet.clear();
    for (QObject* item : items) {
        if (auto* node = qobject_cast<Node*>(item)) {
            m_itemLabelsWhenSet << node->m_label;
        }
    }
}

void Node::setNamed(const QObjectMap& named)
{
    m_setterOrder << QStringLiteral("named");
    // Only the map's values are owned; its keys carry no objects.
    deleteReplaced(m_named.values(), named.values());
    m_named = named;
}

void Node::setSingle(QObject* single)
{
    m_setterOrder << QStringLiteral("single");
    // Handing over the pointer already held must not delete it, since it is stored again just
    // below.
    if (m_single != single) {
        delete m_single;
    }
    m_single = single;
}

void registerFixtureClasses()
{
    registerFactory(std::make_unique<ClassFactory<Node>>(QStringLiteral("Node")));
    registerFactory(std::make_unique<ClassFactory<ValueHolder>>(QStringLiteral("ValueHolder")));
    registerFactory(std::make_unique<ClassFactory<Shredder>>(QStringLiteral("Shredder")));
}

QString writeDocument(QObject* top, const QString& name, bool* ok)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    const bool result = utilities::serializeModel(&writer, top, name);
    writer.writeEndDocument();
    if (ok) {
        *ok = result;
    }
    return xml;
}

QString renumberIds(const QString& xml)
{
    static const QRegularExpression id(QStringLiteral("objectId=\"([^\"]*)\""));
    QHash<QString, int> numbers;
    QString result;
    int last = 0;
    auto it = id.globalMatch(xml);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // An id seen before keeps its number and a new id gets the next one. For example, ids a,
        // b, a become 1, 2, 1.
        const int number = numbers.value(match.captured(1), numbers.size() + 1);
        numbers.insert(match.captured(1), number);
        // Copies the text from the end of the previous id's value up to this value. The number
        // then replaces the value, and the surrounding quotes stay as they were.
        result += xml.midRef(last, match.capturedStart(1) - last);
        result += QString::number(number);
        last = match.capturedEnd(1);
    }
    // Appends the tail after the last id, or the whole text when there is no id.
    result += xml.midRef(last);
    return result;
}

QStringList WarningCollector::s_warnings;

WarningCollector::WarningCollector()
{
    // The list is static because a message handler is a plain function with no object. Clearing it
    // here makes each collector start empty.
    s_warnings.clear();
    m_previous = qInstallMessageHandler(&WarningCollector::handler);
}

WarningCollector::~WarningCollector()
{
    qInstallMessageHandler(m_previous);
}

void WarningCollector::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Other message types are dropped here, not passed on to the previous handler.
    if (type == QtWarningMsg) {
        s_warnings << text;
    }
}
