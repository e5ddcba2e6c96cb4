#include "common/utilities/modeldeserializer.h"
#include "common/utilities/modelserializer.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "xmlfixtures.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <limits>
#include <memory>

namespace {

const QString kFunction = QStringLiteral("utilities::ModelDeserializer::deserializeObjectInternal");
const QString kHeld = QStringLiteral(
    "Document structure is wrong: the repeated object is already held by a container");

QString cannotRead(const QString& name, const QString& className)
{
    return kFunction + QStringLiteral(": cannot serialize object with name: %1, className: %2")
                           .arg(name, className);
}

bool read(const QString& xml, QObject* top, const QString& name = QString())
{
    QXmlStreamReader reader(xml);
    return utilities::deserializeModel(&reader, top, name);
}

// A compact picture of a fixture tree: label(items:[...] named:{key=...} single:...).
QString describe(const QObject* object)
{
    if (!object) {
        return QStringLiteral("null");
    }
    if (qobject_cast<const ValueHolder*>(object)) {
        return QStringLiteral("V");
    }
    const auto* node = qobject_cast<const Node*>(object);
    if (!node) {
        return QString::fromLatin1(object->metaObject()->className());
    }
    QStringList parts;
    if (!node->m_items.isEmpty()) {
        QStringList items;
        for (const QObject* item : node->m_items) {
            items << describe(item);
        }
        parts << QStringLiteral("items:[%1]").arg(items.join(QLatin1Char(',')));
    }
    if (!node->m_named.isEmpty()) {
        QStringList named;
        for (auto it = node->m_named.cbegin(); it != node->m_named.cend(); ++it) {
            named << it.key() + QLatin1Char('=') + describe(it.value());
        }
        parts << QStringLiteral("named:{%1}").arg(named.join(QLatin1Char(',')));
    }
    if (node->m_single) {
        parts << QStringLiteral("single:") + describe(node->m_single);
    }
    return parts.isEmpty() ? node->m_label
                           : QStringLiteral("%1(%2)").arg(node->m_label, parts.join(' '));
}

void setValues(ValueHolder& v, const QString& set)
{
    if (set == QLatin1String("minimum")) {
        v.m_strings = QStringList{""};
        v.m_colour = ValueHolder::Red;
        v.m_flag = false;
        v.m_int = std::numeric_limits<int>::min();
        v.m_uint = 0;
        v.m_long = std::numeric_limits<long>::min();
        v.m_ulong = 0;
        v.m_short = std::numeric_limits<short>::min();
        v.m_ushort = 0;
        v.m_longLong = std::numeric_limits<qlonglong>::min();
        v.m_uLongLong = 0;
        v.m_char = std::numeric_limits<char>::min();
        v.m_sChar = std::numeric_limits<signed char>::min();
        v.m_uChar = 0;
        v.m_double = -std::numeric_limits<double>::max();
        v.m_float = std::numeric_limits<float>::denorm_min();
        v.m_text = QString();
        v.m_url = QUrl();
        v.m_time = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime);
        v.m_bytes = QByteArray();
    } else if (set == QLatin1String("maximum")) {
        v.m_strings = QStringList{"a", "", "", "b c", "\t"};
        v.m_colour = ValueHolder::Blue;
        v.m_flag = true;
        v.m_int = std::numeric_limits<int>::max();
        v.m_uint = std::numeric_limits<uint>::max();
        v.m_long = std::numeric_limits<long>::max();
        v.m_ulong = std::numeric_limits<ulong>::max();
        v.m_short = std::numeric_limits<short>::max();
        v.m_ushort = std::numeric_limits<ushort>::max();
        v.m_longLong = std::numeric_limits<qlonglong>::max();
        v.m_uLongLong = std::numeric_limits<qulonglong>::max();
        v.m_char = std::numeric_limits<char>::max();
        v.m_sChar = std::numeric_limits<signed char>::max();
        v.m_uChar = std::numeric_limits<uchar>::max();
        v.m_double = std::numeric_limits<double>::max();
        v.m_float = std::numeric_limits<float>::max();
        v.m_text = QString(100000, QLatin1Char('x'));
        v.m_url = QUrl(QStringLiteral("https://h.example/p?q=1&r=<2>#f"));
        v.m_time = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
        v.m_bytes = QByteArray(70000, 'b');
    } else {
        v.m_strings = QStringList{"0", "2", "7"};
        v.m_colour = ValueHolder::Green;
        v.m_flag = true;
        v.m_int = -42;
        v.m_uint = 42;
        v.m_long = -1234567890123L;
        v.m_ulong = 1234567890123UL;
        v.m_short = -300;
        v.m_ushort = 300;
        v.m_longLong = -5000000000LL;
        v.m_uLongLong = 5000000000ULL;
        v.m_char = 'A';
        v.m_sChar = -3;
        v.m_uChar = 250;
        v.m_double = 3.141592653589793;
        v.m_float = 0.1f;
        v.m_text = QString::fromUtf8("Grüße <&> \"x\" 'y' ✓ \n line");
        v.m_url = QUrl(QStringLiteral("http://www.example.com/a%20b?x=1"));
        v.m_time = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
        v.m_bytes = QByteArray("line1\nline2 <tag> ]]> &amp;");
    }
}

} // namespace

class TestModelDeserializer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void roundTripEveryValueType_data();
    void roundTripEveryValueType();
    void roundTripFixtureTree();
    void roundTripDownloadList();
    void attributeConversions_data();
    void attributeConversions();
    void badDocuments_data();
    void badDocuments();
    void attachmentRules_data();
    void attachmentRules();
    void settersSeeCompleteObjects();
    void valueElements();
    void topElementName();
};

void TestModelDeserializer::initTestCase()
{
    registerFixtureClasses();
}

void TestModelDeserializer::cleanup()
{
    QCOMPARE(LiveCount::live(), 0);
}

void TestModelDeserializer::roundTripEveryValueType_data()
{
    QTest::addColumn<QString>("set");
    QTest::newRow("typical") << "typical";
    QTest::newRow("minimum") << "minimum";
    QTest::newRow("maximum") << "maximum";
}

void TestModelDeserializer::roundTripEveryValueType()
{
    QFETCH(QString, set);
    ValueHolder original;
    setValues(original, set);

    WarningCollector warnings;
    ValueHolder copy;
    QVERIFY(read(writeDocument(&original, QStringLiteral("v")), &copy, QStringLiteral("v")));
    QCOMPARE(warnings.warnings(), QStringList());

    const QMetaObject* meta = original.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QByteArray name = property.name();
        if (name == "nothing" || name == "simple" || name == "point") {
            continue; // written as empty texts: nothing to carry
        }
        QVERIFY2(property.read(&copy) == property.read(&original), name.constData());
    }
    QCOMPARE(copy.m_colour, original.m_colour);
}

void TestModelDeserializer::roundTripFixtureTree()
{
    Node original(QStringLiteral("top"));
    auto* a = new Node(QStringLiteral("a"));
    auto* deep = new Node(QStringLiteral("deep"));
    deep->m_single = new ValueHolder;
    a->m_items = {deep, new Node(QStringLiteral("a2"))};
    a->m_named = {{"z", new Node(QStringLiteral("z"))}, {"m", new Node(QStringLiteral("m"))}};
    original.m_items = {a, new ValueHolder, new Node(QStringLiteral("c"))};
    original.m_named = {{QString::fromUtf8("ключ <&>"), new Node(QStringLiteral("k"))}};
    original.m_single = new Node(QStringLiteral("s"));
    const int objects = LiveCount::live();

    Node copy;
    QVERIFY(read(writeDocument(&original), &copy));
    QCOMPARE(describe(&copy), describe(&original));
    QCOMPARE(describe(&copy), QString::fromUtf8("top(items:[a(items:[deep(single:V),a2] "
                                                "named:{m=m,z=z}),V,c] named:{ключ <&>=k} "
                                                "single:s)"));
    QCOMPARE(LiveCount::live(), 2 * objects);
}

void TestModelDeserializer::roundTripDownloadList()
{
    TreeItem root;
    const int statuses[] = {ItemDC::eDOWNLOADING, ItemDC::eCONNECTING, ItemDC::eSTALLED,
                            ItemDC::eFINISHED,    ItemDC::ePAUSED,     ItemDC::eSEEDING};
    for (const int status : statuses) {
        auto* item = new TreeItem(QStringLiteral("http://www.host%1.org/f").arg(status), &root);
        item->setStatus(status);
        item->setSize(1000 + status);
        item->setSizeCurrDownl(status);
        item->setDownloadType(status == ItemDC::eSEEDING ? DownloadType::TorrentFile
                                                         : DownloadType::RemoteUrl);
        item->setTorrentFilesPriorities({"1", "0", "7"});
        item->setHash(QStringLiteral("hash%1").arg(status));
        item->setErrorDescription(QStringLiteral("e%1").arg(status));
        root.appendChild(item);
    }
    registerItemMetaTypes(); // enumerations now read as their own types, not as int
    const QString xml = writeDocument(&root);
    const int lastIdBefore = TreeItem::lastId();

    TreeItem copy;
    QVERIFY(read(xml, &copy));
    QCOMPARE(copy.childCount(), root.childCount());
    const int stored[] = {ItemDC::eQUEUED,   ItemDC::eQUEUED, ItemDC::eQUEUED,
                          ItemDC::eFINISHED, ItemDC::ePAUSED, ItemDC::eSEEDING};
    for (int i = 0; i < copy.childCount(); ++i) {
        const TreeItem* item = copy.child(i);
        const TreeItem* source = root.child(i);
        QCOMPARE(item->parentItem(), &copy);
        QVERIFY(item->id() > lastIdBefore);
        QCOMPARE(int(item->status()), stored[i]);
        QVERIFY(item->statusTime().isNull());
        QCOMPARE(item->initialURL(), source->initialURL());
        QCOMPARE(item->source(), source->source());
        QCOMPARE(item->size(), source->size());
        QCOMPARE(item->sizeCurrDownl(), source->sizeCurrDownl());
        QCOMPARE(item->downloadType(), source->downloadType());
        QCOMPARE(item->torrentFilesPriorities(), source->torrentFilesPriorities());
        QCOMPARE(item->hash(), source->hash());
        QCOMPARE(item->errorDescription(), source->errorDescription());
    }
}

void TestModelDeserializer::attributeConversions_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("property"); // the one to look at
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("warning");

    const auto notConverted = [](const char* name, const char* value, const char* type) {
        return kFunction +
               QStringLiteral(": could not convert property with name: %1 and value: %2 to "
                              "type: %3")
                   .arg(QLatin1String(name), QString::fromUtf8(value), QLatin1String(type));
    };
    const QVariant kept77(77);
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("bool False") << "flag"
                      << "False"
                      << "flag" << QVariant(true) << "";
    row("bool no") << "flag"
                   << "no"
                   << "flag" << QVariant(true) << "";
    row("bool false") << "flag"
                      << "false"
                      << "flag" << QVariant(false) << "";
    row("bool 0") << "flag"
                  << "0"
                  << "flag" << QVariant(false) << "";
    row("bool empty") << "flag"
                      << ""
                      << "flag" << QVariant(false) << "";

    row("int trailing text") << "intValue"
                             << "12abc"
                             << "intValue" << QVariant(12) << "";
    row("int leading zeros") << "intValue"
                             << "0000000000000000000007"
                             << "intValue" << QVariant(7) << "";
    row("int minimum") << "intValue"
                       << "-2147483648"
                       << "intValue" << QVariant(std::numeric_limits<int>::min()) << "";
    row("int no digits") << "intValue"
                         << "abc"
                         << "intValue" << kept77 << notConverted("intValue", "abc", "int");
    row("int sign only") << "intValue"
                         << "-"
                         << "intValue" << kept77 << notConverted("intValue", "-", "int");
    row("int plus") << "intValue"
                    << "+5"
                    << "intValue" << kept77 << notConverted("intValue", "+5", "int");
    row("int above range") << "intValue"
                           << "2147483648"
                           << "intValue" << kept77 << notConverted("intValue", "2147483648", "int");
    row("int below range") << "intValue"
                           << "-2147483649"
                           << "intValue" << kept77
                           << notConverted("intValue", "-2147483649", "int");
    row("int huge") << "intValue"
                    << "99999999999999999999999999"
                    << "intValue" << kept77
                    << notConverted("intValue", "99999999999999999999999999", "int");
    row("int empty") << "intValue"
                     << ""
                     << "intValue" << kept77 << "";
    row("password kept out of the log")
        << "intValue"
        << "http://user:secret@host/"
        << "intValue" << kept77 << notConverted("intValue", "http://host/", "int");

    row("uint negative") << "uintValue"
                         << "-5"
                         << "uintValue" << QVariant(77u) << notConverted("uintValue", "-5", "uint");
    row("uint maximum") << "uintValue"
                        << "4294967295"
                        << "uintValue" << QVariant(std::numeric_limits<uint>::max()) << "";
    row("uint above range") << "uintValue"
                            << "4294967296"
                            << "uintValue" << QVariant(77u)
                            << notConverted("uintValue", "4294967296", "uint");
    row("ulonglong maximum") << "uLongLongValue"
                             << "18446744073709551615"
                             << "uLongLongValue" << QVariant(std::numeric_limits<qulonglong>::max())
                             << "";
    row("ulonglong above range") << "uLongLongValue"
                                 << "18446744073709551616"
                                 << "uLongLongValue" << QVariant(77ULL)
                                 << notConverted("uLongLongValue", "18446744073709551616",
                                                 "qulonglong");
    row("longlong minimum") << "longLongValue"
                            << "-9223372036854775808"
                            << "longLongValue" << QVariant(std::numeric_limits<qlonglong>::min())
                            << "";
    row("longlong above range") << "longLongValue"
                                << "9223372036854775808"
                                << "longLongValue" << QVariant(77LL)
                                << notConverted("longLongValue", "9223372036854775808",
                                                "qlonglong");
    row("long maximum") << "longValue"
                        << "9223372036854775807"
                        << "longValue" << QVariant::fromValue(std::numeric_limits<long>::max())
                        << "";
    row("ulong maximum") << "ulongValue"
                         << "18446744073709551615"
                         << "ulongValue" << QVariant::fromValue(std::numeric_limits<ulong>::max())
                         << "";
    row("char minimum") << "charValue"
                        << "-128"
                        << "charValue" << QVariant::fromValue(char(-128)) << "";
    row("char above range") << "charValue"
                            << "128"
                            << "charValue" << QVariant::fromValue(char(7))
                            << notConverted("charValue", "128", "char");
    row("signed char below range")
        << "sCharValue"
        << "-129"
        << "sCharValue" << QVariant::fromValue(static_cast<signed char>(7))
        << notConverted("sCharValue", "-129", "signed char");
    row("uchar maximum") << "uCharValue"
                         << "255"
                         << "uCharValue" << QVariant::fromValue(uchar(255)) << "";
    row("uchar above range") << "uCharValue"
                             << "256"
                             << "uCharValue" << QVariant::fromValue(uchar(7))
                             << notConverted("uCharValue", "256", "uchar");
    row("short below range") << "shortValue"
                             << "-32769"
                             << "shortValue" << QVariant::fromValue(short(7))
                             << notConverted("shortValue", "-32769", "short");
    row("ushort above range") << "ushortValue"
                              << "65536"
                              << "ushortValue" << QVariant::fromValue(ushort(7))
                              << notConverted("ushortValue", "65536", "ushort");

    row("list with empty item") << "strings"
                                << "a||b"
                                << "strings" << QVariant(QStringList{"a", "", "b"}) << "";
    row("list empty text") << "strings"
                           << ""
                           << "strings" << QVariant(QStringList{""}) << "";

    row("enum key") << "colour"
                    << "Blue"
                    << "colour" << QVariant(5) << "";
    row("enum unknown key") << "colour"
                            << "Purple"
                            << "colour" << QVariant(-1) << "";
    row("enum number") << "colour"
                       << "5"
                       << "colour" << QVariant(5) << "";
    row("enum number without key") << "colour"
                                   << "3"
                                   << "colour" << QVariant(3) << "";
    row("enum trimmed") << "colour"
                        << "  Blue "
                        << "colour" << QVariant(5) << "";
    row("enum empty") << "colour"
                      << ""
                      << "colour" << QVariant(int(ValueHolder::Green)) << "";
    row("enum huge number") << "colour"
                            << "99999999999"
                            << "colour" << QVariant(-1) << "";

    row("double") << "doubleValue"
                  << "-1.5e3"
                  << "doubleValue" << QVariant(-1500.0) << "";
    row("double bad") << "doubleValue"
                      << "1.5x"
                      << "doubleValue" << QVariant(7.5)
                      << notConverted("doubleValue", "1.5x", "double");
    row("float") << "floatValue"
                 << "0.25"
                 << "floatValue" << QVariant(0.25f) << "";
    row("float bad") << "floatValue"
                     << "y"
                     << "floatValue" << QVariant(7.5f) << notConverted("floatValue", "y", "float");

    const QDateTime local(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    row("date-time with ms and zone") << "time"
                                      << "2020-01-02T03:04:05.678Z"
                                      << "time" << QVariant(local) << "";
    row("date-time without seconds")
        << "time"
        << "2020-01-02T03:04"
        << "time" << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::LocalTime)) << "";
    row("date-time bad seconds") << "time"
                                 << "2020-01-02T03:04:xx"
                                 << "time"
                                 << QVariant(
                                        QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::LocalTime))
                                 << "";
    row("date only") << "time"
                     << "2020-01-02"
                     << "time" << QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime))
                     << notConverted("time", "2020-01-02", "QDateTime");
    row("date-time huge year") << "time"
                               << "99999999999999999999-01-02T03:04"
                               << "time"
                               << QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime))
                               << notConverted("time", "99999999999999999999-01-02T03:04",
                                               "QDateTime");

    row("url") << "url"
               << "http://h/x y"
               << "url" << QVariant(QUrl("http://h/x y")) << "";
    row("text") << "text"
                << ""
                << "text" << QVariant(QString("")) << "";
    row("not writable from text")
        << "point"
        << "1,2"
        << "point" << QVariant(QPoint(7, 7))
        << kFunction + QStringLiteral(": could not write property with name: point and value: "
                                      "1,2 and type: QPoint");
    row("name compared exactly") << "intvalue"
                                 << "5"
                                 << "intValue" << kept77 << "";
    row("dynamic name ignored") << "extra"
                                << "5"
                                << "extra" << QVariant() << "";
}

void TestModelDeserializer::attributeConversions()
{
    QFETCH(QString, attribute);
    QFETCH(QString, text);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QFETCH(QString, warning);

    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartElement(QStringLiteral("v"));
    writer.writeAttribute(QStringLiteral("objectId"), QStringLiteral("1"));
    writer.writeAttribute(attribute, text);
    writer.writeEndElement();

    ValueHolder holder;
    holder.m_flag = true;
    holder.m_int = 77;
    holder.m_uint = 77;
    holder.m_longLong = 77;
    holder.m_uLongLong = 77;
    holder.m_char = holder.m_sChar = 7;
    holder.m_uChar = 7;
    holder.m_short = 7;
    holder.m_ushort = 7;
    holder.m_double = 7.5;
    holder.m_float = 7.5f;
    holder.m_colour = ValueHolder::Green;
    holder.m_strings = QStringList{"kept"};
    holder.m_text = QStringLiteral("kept");
    holder.m_time = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    holder.m_point = QPoint(7, 7);

    WarningCollector warnings;
    QVERIFY(read(xml, &holder));
    QVariant actual = holder.property(property.toLatin1().constData());
    if (property == QLatin1String("colour")) {
        actual = int(holder.m_colour); // compared by number, whatever type the read gives
    }
    QCOMPARE(actual, expected);
    QCOMPARE(warnings.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestModelDeserializer::badDocuments_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("warnings");

    const QString head =
        QStringLiteral("<model objectId=\"1\" className=\"Node\" label=\"changed\">");
    const QString tail = QStringLiteral("</model>");
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("unknown class") << head +
                                "<items objectId=\"2\" className=\"Node\">"
                                "<items objectId=\"3\" className=\"Nope\"/></items>" +
                                tail
                         << QStringList{cannotRead("items", "Nope"), cannotRead("items", "Node")};
    row("class in other case") << head + "<items objectId=\"2\" className=\"node\"/>" + tail
                               << QStringList{cannotRead("items", "node")};
    row("new id without class") << head + "<items objectId=\"9\"/>" + tail
                                << QStringList{cannotRead("items", "")};
    row("alias of the top object")
        << head + "<items objectId=\"1\"/>" + tail << QStringList{cannotRead("items", "")};
    row("alias of an open ancestor")
        << head + "<items objectId=\"2\" className=\"Node\"><items objectId=\"2\"/></items>" + tail
        << QStringList{cannotRead("items", ""), cannotRead("items", "Node")};
    row("alias with a child element")
        << head +
               "<items objectId=\"2\" className=\"Node\">"
               "<stray objectId=\"3\" className=\"Node\"/>"
               "<items objectId=\"3\"><x/></items></items>" +
               tail
        << QStringList{"Document structure is wrong: child element found in the alias node",
                       cannotRead("items", "Node")};
    row("object given two parents")
        << head +
               "<items objectId=\"2\" className=\"Node\">"
               "<items objectId=\"3\" className=\"Node\"/></items>"
               "<items objectId=\"4\" className=\"Node\"><items objectId=\"3\"/></items>" +
               tail
        << QStringList{kHeld, cannotRead("items", "Node")};
    row("same child twice in a list")
        << head + "<items objectId=\"2\" className=\"Node\"/><items objectId=\"2\"/>" + tail
        << QStringList{kHeld};
    row("same child in a map and a pointer")
        << head +
               "<named keyValue=\"a\" objectId=\"2\" className=\"Node\"/>"
               "<single objectId=\"2\"/>" +
               tail
        << QStringList{kHeld};
    row("same child under two keys")
        << head +
               "<named keyValue=\"a\" objectId=\"2\" className=\"Node\"/>"
               "<named keyValue=\"b\" objectId=\"2\"/>" +
               tail
        << QStringList{kHeld};
    row("repeated object deleted") << head +
                                          "<items objectId=\"2\" className=\"Shredder\">"
                                          "<items objectId=\"3\" className=\"Node\"/></items>"
                                          "<items objectId=\"3\"/>" +
                                          tail
                                   << QStringList{"Repeating object was deleted"};
    row("mismatched tag") << head + "<items objectId=\"2\" className=\"Node\"></itemz>" + tail
                          << QStringList{kFunction + ": serialization error: Opening and ending "
                                                     "tag mismatch. at line: 1, column: 98",
                                         cannotRead("items", "Node")};
    row("document cut short") << head + "<items objectId=\"2\" className=\"Node\">"
                              << QStringList{kFunction + ": serialization error: Premature end "
                                                         "of document. at line: 1, column: 90",
                                             cannotRead("items", "Node")};
    row("value element with a child")
        << head + "<label>text<b/></label>" + tail
        << QStringList{kFunction +
                       ": serialization error: Expected character data. at line: 1, column: 68"};
    row("broken alias after good children")
        << head +
               "<items objectId=\"2\" className=\"Node\"><items objectId=\"5\" "
               "className=\"ValueHolder\"/></items>"
               "<named keyValue=\"k\" objectId=\"6\" className=\"Node\"/>"
               "<single objectId=\"6\"/>" +
               tail
        << QStringList{kHeld};

    QString deep = head;
    QStringList deepWarnings{
        QStringLiteral("Document structure is wrong: objects are nested too deeply")};
    for (int level = 2; level <= utilities::ModelDeserializer::kMaxNestingDepth + 1; ++level) {
        deep += QStringLiteral("<items objectId=\"%1\" className=\"Node\">").arg(level);
        deepWarnings << cannotRead("items", "Node");
    }
    for (int level = 2; level <= utilities::ModelDeserializer::kMaxNestingDepth + 1; ++level) {
        deep += QStringLiteral("</items>");
    }
    row("nested too deeply") << deep + tail << deepWarnings;
}

void TestModelDeserializer::badDocuments()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, warnings);

    auto top = std::make_unique<Node>(QStringLiteral("initial"));
    WarningCollector collector;
    QVERIFY(!read(xml, top.get()));
    QCOMPARE(collector.warnings(), warnings);
    // Nothing applied to the top object, and every object the reader made is gone.
    QCOMPARE(top->m_label, QStringLiteral("initial"));
    QCOMPARE(describe(top.get()), QStringLiteral("initial"));
    QCOMPARE(LiveCount::live(), 1);
}

void TestModelDeserializer::attachmentRules_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("structure");
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("unattached element") << "<stray objectId=\"2\" className=\"Node\"/>"
                              << "top";
    row("alias attaches an unattached object once")
        << "<stray objectId=\"2\" className=\"Node\" label=\"s\"/><items objectId=\"2\"/>"
        << "top(items:[s])";
    row("alias ids ignore letter case")
        << "<stray objectId=\"AbC\" className=\"Node\" label=\"s\"/><items objectId=\"abc\"/>"
        << "top(items:[s])";
    row("id ends at the first other character")
        << "<stray objectId=\"12\" className=\"Node\" label=\"s\"/><items objectId=\"12-x\"/>"
        << "top(items:[s])";
    row("alias with text only")
        << "<stray objectId=\"2\" className=\"Node\" label=\"s\"/><items objectId=\"2\">t</items>"
        << "top(items:[s])";
    row("key on a list") << "<items keyValue=\"k\" objectId=\"2\" className=\"Node\"/>"
                         << "top";
    row("no key on a map") << "<named objectId=\"2\" className=\"Node\"/>"
                           << "top";
    row("empty key") << "<named keyValue=\"\" objectId=\"2\" className=\"Node\"/>"
                     << "top";
    row("name in other case") << "<Items objectId=\"2\" className=\"Node\"/>"
                              << "top";
    row("pointer takes the first") << "<single objectId=\"2\" className=\"Node\" label=\"first\"/>"
                                      "<single objectId=\"3\" className=\"Node\" label=\"second\"/>"
                                   << "top(single:first)";
    row("repeated key keeps the last")
        << "<named keyValue=\"k\" objectId=\"2\" className=\"Node\" label=\"old\"/>"
           "<named keyValue=\"k\" objectId=\"3\" className=\"Node\" label=\"new\"/>"
        << "top(named:{k=new})";
    row("objects without id")
        << "<items className=\"Node\" label=\"a\"/><items className=\"ValueHolder\"/>"
        << "top(items:[a,V])";
    row("list in document order")
        << "<items objectId=\"2\" className=\"Node\" label=\"1\"/>"
           "<named keyValue=\"x\" objectId=\"3\" className=\"Node\" label=\"x\"/>"
           "<items objectId=\"4\" className=\"Node\" label=\"2\"/>"
        << "top(items:[1,2] named:{x=x})";
}

void TestModelDeserializer::attachmentRules()
{
    QFETCH(QString, children);
    QFETCH(QString, structure);

    auto top = std::make_unique<Node>();
    WarningCollector warnings;
    QVERIFY(read(QStringLiteral("<model objectId=\"1\" className=\"Node\" label=\"top\">") +
                     children + QStringLiteral("</model>"),
                 top.get()));
    QCOMPARE(warnings.warnings(), QStringList());
    QCOMPARE(describe(top.get()), structure);
    // Only what the tree holds is alive: the reader freed what it attached nowhere.
    int held = 1 + top->m_items.size() + top->m_named.size() + (top->m_single ? 1 : 0);
    QCOMPARE(LiveCount::live(), held);
}

void TestModelDeserializer::settersSeeCompleteObjects()
{
    const QString xml =
        QStringLiteral("<model objectId=\"1\" className=\"Node\" label=\"top\">"
                       "<items objectId=\"2\" className=\"Node\" label=\"c1\">"
                       "<items objectId=\"3\" className=\"Node\" label=\"g\"/></items>"
                       "<single objectId=\"5\" className=\"Node\" label=\"s\"/>"
                       "<named keyValue=\"k\" objectId=\"4\" className=\"Node\" label=\"n\"/>"
                       "<items objectId=\"6\" className=\"Node\" label=\"c2\"/>"
                       "</model>");
    Node top;
    QVERIFY(read(xml, &top));
    QCOMPARE(top.m_labelWhenItemsSet, QStringLiteral("top"));
    QCOMPARE(top.m_itemLabelsWhenSet, QStringList({"c1", "c2"}));
    QCOMPARE(top.itemNode(0)->m_itemLabelsWhenSet, QStringList{"g"});
    QCOMPARE(top.itemNode(0)->m_labelWhenItemsSet, QStringLiteral("c1"));
    // Maps first, then lists and pointers in the order they first appeared.
    QCOMPARE(top.m_setterOrder, QStringList({"named", "items", "single"}));
}

void TestModelDeserializer::valueElements()
{
    const QString xml =
        QStringLiteral("<v objectId=\"1\" className=\"ValueHolder\" text=\"from attribute\">"
                       "<text>from element</text>"
                       "<intValue>12</intValue>"
                       "<extra>dynamic</extra>"
                       "<bytes><![CDATA[raw <bytes> ]]]]><![CDATA[> & more]]></bytes>"
                       "<strings keyValue=\"ignored\">a|b</strings>"
                       "</v>");
    ValueHolder holder;
    QVERIFY(read(xml, &holder));
    QCOMPARE(holder.m_text, QStringLiteral("from attribute")); // attributes come last
    QCOMPARE(holder.m_int, 12);
    QCOMPARE(holder.property("extra"), QVariant(QStringLiteral("dynamic")));
    QCOMPARE(holder.m_bytes, QByteArray("raw <bytes> ]]> & more"));
    // Value elements go through Qt's own conversion, which does not split at the bar.
    QCOMPARE(holder.m_strings, QStringList({"a|b"}));
}

void TestModelDeserializer::topElementName()
{
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?><!-- c --><model objectId=\"1\" "
                                       "className=\"Node\" label=\"x\"><items className=\"Node\"/>"
                                       "</model>");
    {
        Node top;
        QVERIFY(!read(xml, &top, QStringLiteral("other")));
        QCOMPARE(describe(&top), QString());
    }
    {
        Node top;
        QVERIFY(read(xml, &top, QStringLiteral("model")));
        QCOMPARE(describe(&top), QStringLiteral("x(items:[])"));
    }
    for (const char* nothing : {"", "<?xml version=\"1.0\"?>", "junk", "<a"}) {
        Node top;
        QVERIFY2(!read(QString::fromLatin1(nothing), &top), nothing);
    }
    QVERIFY(!read(xml, nullptr));
}

DRAVIK_TEST_MAIN(TestModelDeserializer)

#include "tst_modeldeserializer.moc"
