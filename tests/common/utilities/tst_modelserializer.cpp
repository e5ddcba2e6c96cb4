/*
 * Tests the model serializer by writing object trees to XML and checking the result in several
 * ways. It compares whole documents against golden fixture files, checks that objectId is the
 * object's address in base 36, checks the attribute text each property type produces, and checks
 * characters XML cannot carry. It also covers device write failures and round trips through
 * deserializeModel under several codecs. modelTree builds a download list of TreeItem objects, and
 * FixtureTree builds a Node/ValueHolder graph that shares objects and holds nulls. FailingDevice
 * makes writes fail after a set count.
 */
#include "common/utilities/customutf8codec.h"
#include "common/utilities/modeldeserializer.h"
#include "common/utilities/modelserializer.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "xmlfixtures.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <limits>
#include <memory>

namespace {

// Returns an empty string when the file cannot be opened, so goldenDocuments fails on its isEmpty
// check rather than comparing against nothing.
QString readFixture(const QString& name)
{
    QFile file(dravik_test::TestEnvironment::dataFolder() + QStringLiteral("/data/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// The attributes of every element in document order, by element name.
QList<QPair<QString, QXmlStreamAttributes>> elements(const QString& xml)
{
    QList<QPair<QString, QXmlStreamAttributes>> result;
    QXmlStreamReader reader(xml);
    // atEnd also turns true once the reader hits an error, so malformed XML yields a shortened
    // list instead of stopping the test here.
    while (!reader.atEnd()) {
        // Only start elements are kept, so nested elements come out flattened in document order,
        // each paired with its own attributes.
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            result.append({reader.name().toString(), reader.attributes()});
        }
    }
    return result;
}

// A device that refuses every write after `okWrites` of them.
class FailingDevice : public QIODevice
{
public:
    // The device is opened in the constructor so a QXmlStreamWriter can write to it straight away.
    explicit FailingDevice(int okWrites) : m_okWrites(okWrites) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Post-decrement: with okWrites 0 the first write already fails, and with 5 five writes
    // succeed and the sixth returns -1.
    qint64 writeData(const char*, qint64 size) override { return m_okWrites-- > 0 ? size : -1; }

private:
    int m_okWrites;
};

// root (TreeItem) holding a plain link that is downloading and a torrent with file priorities.
std::unique_ptr<TreeItem> modelTree()
{
    auto root = std::make_unique<TreeItem>();
    // The root gets a stored status of its own, so the golden model document also carries root
    // attributes.
    root->setStoredStatus(ItemDC::eUNKNOWN);

    auto* link = new TreeItem(QStringLiteral("http://www.example.com/file.zip"), root.get());
    link->setStatus(ItemDC::eDOWNLOADING);
    link->setSizeCurrDownl(1024);
    link->setSize(4096);
    // The '&' in the query must come out escaped in the attribute text.
    link->setActualURL(QStringLiteral("http://cdn.example.com/file.zip?a=1&b=2"));
    link->setDownloadedFileName(QStringLiteral("/home/u/Downloads/file.zip"));
    link->setDownloadType(DownloadType::RemoteUrl);
    root->appendChild(link);

    auto* torrent = new TreeItem(QStringLiteral("magnet:?xt=urn:btih:0123"), root.get());
    torrent->setStatus(ItemDC::eSEEDING);
    torrent->setSource(QStringLiteral("Torrent"));
    // Angle brackets in the file name exercise escaping of '<' and '>'.
    torrent->setDownloadedFileName(QStringLiteral("Some <Torrent>"));
    torrent->setTorrentSavePath(QStringLiteral("/home/u/Downloads"));
    torrent->setDownloadType(DownloadType::TorrentFile);
    torrent->setTorrentFilesPriorities({"0", "2", "7"});
    torrent->setHash(QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWc="));
    root->appendChild(torrent);
    return root;
}

// A tree with every container kind, a repeated object, null entries and an empty list.
struct FixtureTree
{
    std::unique_ptr<Node> top = std::make_unique<Node>(QStringLiteral("top"));
    ValueHolder* values = new ValueHolder;
    Node* child = new Node(QStringLiteral("child"));
    Node* a = new Node(QStringLiteral("a"));
    Node* b = new Node(QStringLiteral("b"));

    FixtureTree()
    {
        // objectName gets a distinctive text, so any appearance of it in the golden comparison
        // would show.
        top->setObjectName(QStringLiteral("never written"));
        // An empty item and an item containing '|' test list joining, which uses '|' as separator
        // without escaping it (see valueTexts_data).
        values->m_strings = QStringList{"x", "", "y|z"};
        values->m_colour = ValueHolder::Blue;
        values->m_flag = true;
        // Extreme values check that the number texts keep every digit and the sign.
        values->m_int = std::numeric_limits<int>::min();
        values->m_uLongLong = std::numeric_limits<qulonglong>::max();
        values->m_text = QStringLiteral("a<b & \"c\"");
        // The explicit length of 15 keeps the embedded zero byte and the "]]>" sequence that would
        // otherwise end a CDATA section.
        values->m_bytes = QByteArray("raw]]>data\0tail", 15);
        // A null entry in the map checks how missing objects are written inside a named container.
        child->setNamed({{"b", b}, {"a", a}, {"null", nullptr}});
        child->setSingle(nullptr);
        // Written twice: the second occurrence becomes an alias. Owned once, by `top`.
        top->m_items = {values, child, nullptr};
        top->m_single = nullptr;
        // extraHolder refers to values, a and b a second time, so writing it after top produces
        // aliases instead of new copies.
        extraHolder.m_items = {values, a};
        extraHolder.m_named = {{"again", b}};
    }
    ~FixtureTree()
    {
        // Emptying extraHolder's containers before it is destroyed leaves the shared objects
        // referenced only through top.
        extraHolder.m_items.clear();
        extraHolder.m_named.clear();
    }

    Node extraHolder;
};

} // namespace

class TestModelSerializer : public QObject
{
    Q_OBJECT

private slots:
    void goldenDocuments_data();
    void goldenDocuments();
    void objectIdIsTheAddressInBase36();
    void valueTexts_data();
    void valueTexts();
    void manyNumbersOfOneLength();
    void nullTopObjectWritesNothing();
    void charactersXmlCannotCarry_data();
    void charactersXmlCannotCarry();
    void deviceErrorsAreReported();
    void worksWithAnyCodec();
};

void TestModelSerializer::goldenDocuments_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("download list") << "golden_model.xml";
    QTest::newRow("containers and aliases") << "golden_containers.xml";
}

void TestModelSerializer::goldenDocuments()
{
    QFETCH(QString, fixture);
    const QString expected = readFixture(fixture);

    QString written;
    bool ok = false;
    // The fixture name selects which tree to build. The list tree uses root name "model" and the
    // container tree uses "document".
    if (fixture == QLatin1String("golden_model.xml")) {
        const auto root = modelTree();
        written = writeDocument(root.get(), QStringLiteral("model"), &ok);
    } else {
        FixtureTree tree;
        Node holder(QStringLiteral("holder"));
        // top comes before extraHolder, so the objects they share are written in full under top
        // and as aliases under extraHolder.
        holder.m_items = {tree.top.get(), &tree.extraHolder};
        written = writeDocument(&holder, QStringLiteral("document"), &ok);
        // holder only borrows the tree's objects. It is emptied before it goes out of scope, which
        // happens before tree does.
        holder.m_items.clear();
    }
    QVERIFY(ok);
    QVERIFY(!expected.isEmpty());
    // objectIds are addresses that differ from run to run, so renumberIds is applied to the output
    // before it is compared with the fixture.
    QCOMPARE(renumberIds(written), expected);
}

void TestModelSerializer::objectIdIsTheAddressInBase36()
{
    FixtureTree tree;
    // The first element is top itself and the second is its first item, values.
    const auto written = elements(writeDocument(tree.top.get()));
    // For example an address of 4096 gives "35s", since 3*1296 + 5*36 + 28 = 4096 and digit 28 is
    // 's'.
    QCOMPARE(written.first().second.value(QStringLiteral("objectId")).toString(),
             QString::number(reinterpret_cast<quintptr>(tree.top.get()), 36));
    QCOMPARE(written.at(1).second.value(QStringLiteral("objectId")).toString(),
             QString::number(reinterpret_cast<quintptr>(tree.values), 36));
}

void TestModelSerializer::valueTexts_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // A list is joined with '|', so an empty item shows as two bars in a row.
    QTest::newRow("list") << "strings" << QVariant(QStringList{"x", "", "y"}) << "x||y";
    QTest::newRow("list item with bar") << "strings" << QVariant(QStringList{"a|b"}) << "a|b";
    QTest::newRow("empty list") << "strings" << QVariant(QStringList{}) << "";
    // An enum is written as its key name when one exists, otherwise as the plain number, including
    // negative ones.
    QTest::newRow("enum key") << "colour" << QVariant(int(ValueHolder::Blue)) << "Blue";
    QTest::newRow("enum without key") << "colour" << QVariant(3) << "3";
    QTest::newRow("enum negative") << "colour" << QVariant(-7) << "-7";
    // Booleans become "1" and "0", not "true" and "false".
    QTest::newRow("true") << "flag" << QVariant(true) << "1";
    QTest::newRow("false") << "flag" << QVariant(false) << "0";
    QTest::newRow("int min") << "intValue" << QVariant(std::numeric_limits<int>::min())
                             << "-2147483648";
    QTest::newRow("int zero") << "intValue" << QVariant(0) << "0";
    QTest::newRow("uint max") << "uintValue" << QVariant(std::numeric_limits<uint>::max())
                              << "4294967295";
    QTest::newRow("long min") << "longValue"
                              << QVariant::fromValue(std::numeric_limits<long>::min())
                              << "-9223372036854775808";
    QTest::newRow("ulong max") << "ulongValue"
                               << QVariant::fromValue(std::numeric_limits<ulong>::max())
                               << "18446744073709551615";
    QTest::newRow("short min") << "shortValue" << QVariant::fromValue(short(-32768)) << "-32768";
    QTest::newRow("ushort max") << "ushortValue" << QVariant::fromValue(ushort(65535)) << "65535";
    QTest::newRow("long long min")
        << "longLongValue" << QVariant(std::numeric_limits<qlonglong>::min())
        << "-9223372036854775808";
    QTest::newRow("unsigned long long max")
        << "uLongLongValue" << QVariant(std::numeric_limits<qulonglong>::max())
        << "18446744073709551615";
    QTest::newRow("char") << "charValue" << QVariant::fromValue(char(-5)) << "-5";
    QTest::newRow("signed char") << "sCharValue"
                                 << QVariant::fromValue(static_cast<signed char>(-128)) << "-128";
    QTest::newRow("unsigned char") << "uCharValue" << QVariant::fromValue(uchar(200)) << "200";
    // Doubles use the shortest text that reads back the same, so 0.1 stays "0.1" and large values
    // use exponent form.
    QTest::newRow("double") << "doubleValue" << QVariant(0.1) << "0.1";
    QTest::newRow("double exponent") << "doubleValue" << QVariant(-1.5e300) << "-1.5e+300";
    QTest::newRow("float") << "floatValue" << QVariant(0.5f) << "0.5";
    QTest::newRow("text") << "text" << QVariant(QStringLiteral("<&>\"'\t\n")) << "<&>\"'\t\n";
    QTest::newRow("url") << "url" << QVariant(QUrl(QStringLiteral("http://h/a b")))
                         << "http://h/a b";
    // Date-times are written in ISO form with milliseconds, and UTC is marked with 'Z'.
    QTest::newRow("date-time") << "time"
                               << QVariant(
                                      QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 89), Qt::UTC))
                               << "2021-03-04T05:06:07.089Z";
    // Values with no text form still produce the attribute, with empty text.
    QTest::newRow("null pointer") << "nothing" << QVariant::fromValue(nullptr) << "";
    QTest::newRow("cbor simple type")
        << "simple" << QVariant::fromValue(QCborSimpleType::True) << "";
}

void TestModelSerializer::valueTexts()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    ValueHolder holder;
    // QObject::setProperty returns true only for a declared property, so this fails on a misspelt
    // property name.
    QVERIFY(holder.setProperty(property.toLatin1().constData(), value));
    const auto written = elements(writeDocument(&holder, QStringLiteral("v")));
    QCOMPARE(written.size(), 2); // the holder and its byte array
    const QXmlStreamAttributes& attributes = written.first().second;
    // The attribute must be present even when its text is empty.
    QVERIFY(attributes.hasAttribute(property));
    QCOMPARE(attributes.value(property).toString(), text);
}

void TestModelSerializer::manyNumbersOfOneLength()
{
    // Number texts reuse buffers per length: every value must still come out as itself.
    Node list;
    for (int i = 0; i < 300; ++i) {
        auto* holder = new ValueHolder;
        // For example i = 2 gives 106, 1000000000014 and -2. Each length of number text occurs
        // many times across the 300 holders.
        holder->m_int = 100 + i * 3;
        holder->m_uLongLong = 1000000000000ULL + quint64(i) * 7;
        holder->m_short = short(-i);
        list.m_items << holder;
    }
    const auto written = elements(writeDocument(&list));
    int index = 0;
    for (const auto& element : written) {
        // Skips the list element itself and each holder's byte-array child, leaving one entry per
        // holder.
        if (element.first != QLatin1String("items")) {
            continue;
        }
        const QXmlStreamAttributes& attributes = element.second;
        QCOMPARE(attributes.value(QStringLiteral("intValue")).toString(),
                 QString::number(100 + index * 3));
        QCOMPARE(attributes.value(QStringLiteral("uLongLongValue")).toString(),
                 QString::number(1000000000000ULL + quint64(index) * 7));
        QCOMPARE(attributes.value(QStringLiteral("shortValue")).toString(),
                 QString::number(-index));
        ++index;
    }
    // All 300 holders must have been found and checked in order.
    QCOMPARE(index, 300);
}

void TestModelSerializer::nullTopObjectWritesNothing()
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    // A null top object counts as success and writes nothing at all, not even the root element.
    QVERIFY(utilities::serializeModel(&writer, nullptr, QStringLiteral("model")));
    QVERIFY(xml.isEmpty());
}

void TestModelSerializer::charactersXmlCannotCarry_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    // The byte array holds the text's UTF-8 (an unpaired surrogate is already a '?' there), and
    // CDATA goes through line-end normalisation like any XML text.
    QTest::addColumn<QString>("bytesBack");
    // U+FFFD is the replacement character expected wherever a character XML cannot carry is read
    // back.
    const QChar r(0xFFFD);
    const QString pair = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("control") << QString("a\x01"
                                        "b\x1f"
                                        "c")
                             << QString("a%1b%1c").arg(r) << QString("a%1b%1c").arg(r);
    QTest::newRow("nul") << QString(QChar(0)) + "x" << QString(r) + "x" << QString(r) + "x";
    QTest::newRow("fffe ffff") << QString("%1%2").arg(QChar(0xFFFE), QChar(0xFFFF))
                               << QString("%1%1").arg(r) << QString("%1%1").arg(r);
    // In the text an unpaired surrogate becomes U+FFFD, while the byte array already holds '?'
    // from toUtf8.
    QTest::newRow("lone high surrogate")
        << QString("x%1y").arg(QChar(0xD800)) << QString("x%1y").arg(r) << "x?y";
    QTest::newRow("lone low surrogate at end")
        << QString("x%1").arg(QChar(0xDC00)) << QString("x%1").arg(r) << "x?";
    QTest::newRow("high surrogate at end")
        << QString("x%1").arg(QChar(0xDBFF)) << QString("x%1").arg(r) << "x?";
    QTest::newRow("surrogate pair kept") << pair + QChar(0xD800) << pair + r << pair + "?";
    // In attribute text '\r' survives, but the CDATA copy reads back as '\n' because of line-end
    // normalisation.
    QTest::newRow("white space kept")
        << QString("\t\n\r") << QString("\t\n\r") << QString("\t\n\n");
    // The input already contains a literal U+FFFD, which must pass through unchanged.
    const QString ordinary = QString::fromUtf8("héllo € \xef\xbf\xbd");
    QTest::newRow("ordinary text kept") << ordinary << ordinary << ordinary;
}

void TestModelSerializer::charactersXmlCannotCarry()
{
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    QFETCH(QString, bytesBack);

    // The bad text is everywhere text goes: attribute, map key, byte array. Then a second
    // object follows, which must not be lost.
    Node top;
    auto* holder = new ValueHolder;
    holder->m_text = value;
    holder->m_bytes = value.toUtf8().replace('\0', '\x01'); // a zero byte would end the text
    auto* second = new Node(QStringLiteral("after"));
    // The "k" prefix keeps the map key non-empty even when the value under test is only white
    // space.
    top.m_named.insert(QStringLiteral("k") + value, holder);
    top.m_items << second;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    // writeStartDocument adds the XML declaration, so the bytes form a complete document for both
    // readers below.
    writer.writeStartDocument();
    QVERIFY(utilities::serializeModel(&writer, &top, QStringLiteral("model")));
    writer.writeEndDocument();
    QVERIFY(!writer.hasError());

    // A first pass only checks well-formedness, so an XML error is reported with the reader's
    // message before any deserializing.
    QXmlStreamReader check(bytes);
    while (!check.atEnd()) {
        check.readNext();
    }
    QVERIFY2(!check.hasError(), qPrintable(check.errorString()));

    // This is called before deserializeModel, which must rebuild ValueHolder and Node objects from
    // the text.
    registerFixtureClasses();
    Node copy;
    QXmlStreamReader reader(bytes);
    QVERIFY(utilities::deserializeModel(&reader, &copy, QStringLiteral("model")));
    QCOMPARE(copy.m_named.size(), 1);
    const QString key = copy.m_named.firstKey();
    QCOMPARE(key, QStringLiteral("k") + readBack);
    auto* holderCopy = qobject_cast<ValueHolder*>(copy.m_named.first());
    QVERIFY(holderCopy);
    QCOMPARE(holderCopy->m_text, readBack);
    QCOMPARE(QString::fromUtf8(holderCopy->m_bytes), bytesBack);
    QCOMPARE(copy.m_items.size(), 1);
    // The object written after the bad text must still be read back intact.
    QCOMPARE(copy.itemNode(0)->m_label, QStringLiteral("after"));
}

void TestModelSerializer::deviceErrorsAreReported()
{
    const auto root = modelTree();
    // Writing fails on the first write, after five writes, and after fifty. Each case must make
    // serializeModel return false.
    for (const int okWrites : {0, 5, 50}) {
        FailingDevice device(okWrites);
        QXmlStreamWriter writer(&device);
        QVERIFY2(!utilities::serializeModel(&writer, root.get(), QStringLiteral("model")),
                 qPrintable(QString::number(okWrites)));
        // The writer must also hold the error, so callers can detect it either way.
        QVERIFY(writer.hasError());
    }
    // One million successful writes is enough for the whole tree, so this run must succeed.
    FailingDevice enough(1000000);
    QXmlStreamWriter writer(&enough);
    QVERIFY(utilities::serializeModel(&writer, root.get(), QStringLiteral("model")));
}

void TestModelSerializer::worksWithAnyCodec()
{
    const auto root = modelTree();
    // Cyrillic, a euro sign and a four-byte emoji (a surrogate pair in UTF-16) are checked for
    // surviving each encoding.
    root->child(0)->setErrorDescription(QString::fromUtf8("Ошибка € \xf0\x9f\x98\x80"));
    const QList<QTextCodec*> codecs{
        utilities::CustomUtf8Codec::instance(), QTextCodec::codecForName("UTF-8"),
        QTextCodec::codecForName("UTF-16LE"), QTextCodec::codecForName("UTF-16BE")};
    for (QTextCodec* codec : codecs) {
        QVERIFY(codec);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        writer.setCodec(codec);
        // Auto formatting adds white space between elements, which the reader must skip on the way
        // back.
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        QVERIFY(utilities::serializeModel(&writer, root.get(), QStringLiteral("model")));
        writer.writeEndDocument();

        TreeItem copy;
        QXmlStreamReader reader(bytes);
        // The codec name appears in the failure message, to show which encoding broke.
        QVERIFY2(utilities::deserializeModel(&reader, &copy, QString()), codec->name());
        QCOMPARE(copy.childCount(), 2);
        QCOMPARE(copy.child(0)->errorDescription(), root->child(0)->errorDescription());
        // The torrent's file name contains '<' and '>', so this also checks that escaping reads
        // back correctly under each encoding.
        QCOMPARE(copy.child(1)->downloadedFileName(), root->child(1)->downloadedFileName());
    }
}

DRAVIK_TEST_MAIN(TestModelSerializer)

#include "tst_modelserializer.moc"
