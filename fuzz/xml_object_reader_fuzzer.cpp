// Feeds arbitrary bytes to the XML object reader, as a damaged or hostile "modelState.xml"
// would. Besides the sanitizers' checks: every tree it accepts must have consistent parent links,
// and writing that tree and reading it back must succeed and give the same document.
#include "common/utilities/modeldeserializer.h"
#include "common/utilities/modelserializer.h"
#include "common/utilities/objectcontainers.h"
#include "downloads/classfactory.h"
#include "downloads/factoryregistry.h"
#include "downloads/treeitem.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// One property of most value types and every container kind, so documents can reach all of
// the reader's conversions. Owns what its containers hold.
class FuzzNode : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList strings MEMBER m_strings)
    Q_PROPERTY(Mode mode MEMBER m_mode)
    Q_PROPERTY(bool flag MEMBER m_flag)
    Q_PROPERTY(int number MEMBER m_int)
    Q_PROPERTY(uint unsignedNumber MEMBER m_uint)
    Q_PROPERTY(qlonglong big MEMBER m_longLong)
    Q_PROPERTY(qulonglong unsignedBig MEMBER m_uLongLong)
    Q_PROPERTY(char character MEMBER m_char)
    Q_PROPERTY(uchar byte MEMBER m_uChar)
    Q_PROPERTY(short small MEMBER m_short)
    Q_PROPERTY(double real MEMBER m_double)
    Q_PROPERTY(float single MEMBER m_float)
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(QUrl url MEMBER m_url)
    Q_PROPERTY(QDateTime time MEMBER m_time)
    Q_PROPERTY(QByteArray bytes MEMBER m_bytes)
    Q_PROPERTY(QObjectList items READ items WRITE setItems)
    Q_PROPERTY(QObjectMap named READ named WRITE setNamed)
    Q_PROPERTY(QObject* one READ one WRITE setOne)

public:
    // The values skip from 1 to 7, so a number between On and Auto names no enumerator of this
    // type.
    enum Mode : int
    {
        Off = 0,
        On = 1,
        Auto = 7,
    };
    Q_ENUM(Mode)

    ~FuzzNode() override { clear(); }

    QObjectList items() const { return m_items; }
    // Deletes the objects held before, then takes the new list as its own; the destructor deletes
    // whatever is held last.
    void setItems(const QObjectList& items)
    {
        qDeleteAll(m_items);
        m_items = items;
    }
    QObjectMap named() const { return m_named; }
    void setNamed(const QObjectMap& named)
    {
        qDeleteAll(m_named);
        m_named = named;
    }
    QObject* one() const { return m_one; }
    // Deletes the object held before, then owns the new one, just as the list and map setters do.
    void setOne(QObject* one)
    {
        delete m_one;
        m_one = one;
    }

private:
    // Frees what the containers hold but leaves the members pointing at it, so it is only called
    // from the destructor.
    void clear()
    {
        qDeleteAll(m_items);
        qDeleteAll(m_named);
        delete m_one;
    }

    QStringList m_strings;
    Mode m_mode = Off;
    bool m_flag = false;
    int m_int = 0;
    uint m_uint = 0;
    qlonglong m_longLong = 0;
    qulonglong m_uLongLong = 0;
    char m_char = 0;
    uchar m_uChar = 0;
    short m_short = 0;
    double m_double = 0;
    float m_float = 0;
    QString m_text;
    QUrl m_url;
    QDateTime m_time;
    QByteArray m_bytes;
    QObjectList m_items;
    QObjectMap m_named;
    QObject* m_one = nullptr;
};

namespace {

// Drops every Qt message, so the warnings the reader gives on broken input do not flood the
// fuzzer's output.
void quietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// Prints the reason and aborts, so the fuzzer keeps the input as a crash with that reason beside
// it.
[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "xml_object_reader_fuzzer: %s\n", what);
    std::abort();
}

// Walks the tree depth first; a null child fails just as a child whose parent link points
// elsewhere does.
void checkParentLinks(const TreeItem* node)
{
    for (int i = 0; i < node->childCount(); ++i) {
        const TreeItem* child = node->child(i);
        if (!child || child->parentItem() != node) {
            fail("a child does not point back to its parent");
        }
        checkParentLinks(child);
    }
}

// A tree the reader accepted must always be writable, so a failed write is a finding, not a
// rejected input.
QString write(TreeItem* root)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    if (!utilities::serializeModel(&writer, root, QStringLiteral("model"))) {
        fail("writing a tree that was read failed");
    }
    writer.writeEndDocument();
    return xml;
}

// Removes each objectId attribute with its value, so two writes compare on everything else;
// objectId="a1" leaves only the space before it.
QString withoutIds(QString xml)
{
    static const QRegularExpression ids(QStringLiteral("objectId=\"[0-9a-z]*\""));
    return xml.replace(ids, QString());
}

} // namespace

// Runs once before any input: silences Qt's messages and registers FuzzNode by name so documents
// can create it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quietHandler);
    registerFactory(std::make_unique<ClassFactory<FuzzNode>>(QStringLiteral("FuzzNode")));
    return 0;
}

// A rejected input ends the run quietly; an accepted one must give consistent parent links, read
// back from its own written form, and write the same document again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    TreeItem root;
    QXmlStreamReader reader(bytes);
    if (!utilities::deserializeModel(&reader, &root, QString())) {
        return 0;
    }
    checkParentLinks(&root);

    const QString first = write(&root);
    TreeItem again;
    QXmlStreamReader rereader(first);
    if (!utilities::deserializeModel(&rereader, &again, QString())) {
        fail("the writer's document of an accepted tree does not read back");
    }
    checkParentLinks(&again);
    // The second write is compared with the first and not with the input, since the input may use
    // any form the reader accepts.
    if (withoutIds(write(&again)) != withoutIds(first)) {
        fail("writing, reading and writing again changed the document");
    }
    return 0;
}

#include "xml_object_reader_fuzzer.moc"
