#include "common/utilities/customutf8codec.h"
#include "support/testmain.h"

using utilities::CustomUtf8Codec;

namespace {

QString decode(const QByteArray& bytes, QTextCodec::ConverterState* state = nullptr)
{
    return CustomUtf8Codec::instance()->toUnicode(bytes.constData(), bytes.size(), state);
}

QByteArray encode(const QString& text, QTextCodec::ConverterState* state = nullptr)
{
    return CustomUtf8Codec::instance()->fromUnicode(text.constData(), text.size(), state);
}

QString units(std::initializer_list<ushort> list)
{
    QString text;
    for (ushort unit : list) {
        text += QChar(unit);
    }
    return text;
}

const ushort kReplacement = 0xFFFD;

} // namespace

class TestCustomUtf8Codec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void decodeInvalidToNull();
    void chunkedDecodingEqualsOneShot_data();
    void chunkedDecodingEqualsOneShot();
    void encode_data();
    void encode();
    void encodeWithState();
    void encodeEmpty();
    void roundTrip();
    void bufferReuse_data();
    void bufferReuse();
};

void TestCustomUtf8Codec::initTestCase()
{
    // Nothing may look the UTF-8 codec up before this: the codec must do it itself.
    CustomUtf8Codec* const ours = CustomUtf8Codec::instance();
    QVERIFY(ours);
    QCOMPARE(CustomUtf8Codec::instance(), ours);
    for (const char* name : {"UTF-8", "utf-8", "utf8"}) {
        QTextCodec* const qt = QTextCodec::codecForName(name);
        QVERIFY2(qt && qt != ours, name);
    }
    QTextCodec* const byMib = QTextCodec::codecForMib(106);
    QVERIFY(byMib && byMib != ours);
    QCOMPARE(byMib->toUnicode("\xC3\xA9"), QString(QChar(0xE9)));
    QCOMPARE(ours->name(), QByteArray("UTF-8"));
    QCOMPARE(ours->mibEnum(), 106);
}

void TestCustomUtf8Codec::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString r = QChar(kReplacement);
    QTest::newRow("BOM and a") << QByteArray("\xEF\xBB\xBF"
                                             "a")
                               << "a";
    QTest::newRow("BOM alone") << QByteArray("\xEF\xBB\xBF") << "";
    QTest::newRow("second BOM is text") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                      "a")
                                        << units({0xFEFF, 'a'});
    QTest::newRow("BOM after text") << QByteArray("a\xEF\xBB\xBF") << units({'a', 0xFEFF});
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << units({0xE9});
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << units({0x20AC});
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << units({0xD83D, 0xDE00});
    QTest::newRow("largest code point")
        << QByteArray("\xF4\x8F\xBF\xBD") << units({0xDBFF, 0xDFFD});
    QTest::newRow("overlong NUL") << QByteArray("\xC0\x80") << r;
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << r;
    QTest::newRow("surrogate code point") << QByteArray("\xED\xA0\x80") << r;
    QTest::newRow("U+FDD0") << QByteArray("\xEF\xB7\x90") << r;
    QTest::newRow("U+FFFE") << QByteArray("\xEF\xBF\xBE") << r;
    QTest::newRow("U+1FFFF") << QByteArray("\xF0\x9F\xBF\xBF") << r;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r;
    QTest::newRow("bad lead bytes") << QByteArray("\xF8\xFF\x80"
                                                  "a")
                                    << r + r + r + "a";
    QTest::newRow("broken after lead") << QByteArray("\xE2"
                                                     "AB")
                                       << r + "AB";
    QTest::newRow("broken after one continuation") << QByteArray("\xE2\x82"
                                                                 "A")
                                                   << r + r + "A";
    QTest::newRow("broken by a new lead") << QByteArray("\xE2\xC3\xA9") << r + QChar(0xE9);
    QTest::newRow("unfinished at the end") << QByteArray("a\xF0\x9F\x98") << "a" + r + r + r;
}

void TestCustomUtf8Codec::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(::decode(bytes), text);
}

void TestCustomUtf8Codec::decodeInvalidToNull()
{
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QCOMPARE(::decode(QByteArray("a\xFF"
                                 "b\xC0\x80"),
                      &state),
             units({'a', 0, 'b', 0}));
    QCOMPARE(state.invalidChars, 2);
}

void TestCustomUtf8Codec::chunkedDecodingEqualsOneShot_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("BOM and text") << QByteArray("\xEF\xBB\xBF"
                                                "a\xC3\xA9\xE2\x82\xAC");
    QTest::newRow("four-byte forms") << QByteArray("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBDz");
    QTest::newRow("broken sequences") << QByteArray("\xE2\x82"
                                                    "A\xF0\x9F"
                                                    "B\xC3"
                                                    "C");
    QTest::newRow("invalid forms") << QByteArray("\xC0\x80\xED\xA0\x80\xEF\xBF\xBE\x80\xFF");
    QTest::newRow("BOM after a broken lead") << QByteArray("\xE2\xEF\xBB\xBF"
                                                           "A");
    QTest::newRow("two BOMs") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF");
    QTest::newRow("unfinished") << QByteArray("ab\xF0\x9F\x98");
}

void TestCustomUtf8Codec::chunkedDecodingEqualsOneShot()
{
    QFETCH(QByteArray, bytes);

    QTextCodec::ConverterState whole;
    const QString oneShot = ::decode(bytes, &whole);

    // Every split into two chunks, and byte by byte.
    QVector<QVector<int>> splits;
    for (int at = 0; at <= bytes.size(); ++at) {
        splits.append(QVector<int>{at});
    }
    QVector<int> everyByte;
    for (int at = 1; at < bytes.size(); ++at) {
        everyByte.append(at);
    }
    splits.append(everyByte);

    for (const QVector<int>& split : splits) {
        QTextCodec::ConverterState state;
        QString chunked;
        int from = 0;
        for (int at : split) {
            chunked += ::decode(bytes.mid(from, at - from), &state);
            from = at;
        }
        chunked += ::decode(bytes.mid(from), &state);
        const QByteArray where = "split at " + QByteArray::number(split.value(0)) + " of " +
                                 QByteArray::number(split.size());
        QVERIFY2(chunked == oneShot, where);
        QVERIFY2(state.remainingChars == whole.remainingChars, where);
        QVERIFY2(state.invalidChars == whole.invalidChars, where);
        QVERIFY2(state.flags == whole.flags, where);
    }

    // Once nothing is left over, the stateful result is the stateless one.
    if (whole.remainingChars == 0) {
        QCOMPARE(oneShot, ::decode(bytes));
    } else {
        QVERIFY(::decode(bytes).startsWith(oneShot));
    }
}

void TestCustomUtf8Codec::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << "abc" << QByteArray("abc");
    QTest::newRow("two and three bytes")
        << units({0xE9, 0x20AC}) << QByteArray("\xC3\xA9\xE2\x82\xAC");
    QTest::newRow("surrogate pair")
        << units({'a', 0xD83D, 0xDE00}) << QByteArray("a\xF0\x9F\x98\x80");
    QTest::newRow("lone low surrogate") << units({'a', 0xDC00, 'b'}) << QByteArray("a?b");
    QTest::newRow("lone high surrogate keeps the next unit")
        << units({'a', 0xD800, 'b'}) << QByteArray("a?b");
    QTest::newRow("two high surrogates and a pair")
        << units({0xD800, 0xD83D, 0xDE00}) << QByteArray("?\xF0\x9F\x98\x80");
    QTest::newRow("high surrogate at the end") << units({'a', 0xD800}) << QByteArray("a?");
    QTest::newRow("non-characters") << units({0xFDD0, 0xFFFF, 'x'}) << QByteArray("??x");
    QTest::newRow("NUL") << units({0}) << QByteArray("\0", 1);
}

void TestCustomUtf8Codec::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(::encode(text), bytes);
}

void TestCustomUtf8Codec::encodeWithState()
{
    // Without IgnoreHeader the first call writes the byte-order mark; a surrogate pair split
    // between calls is joined.
    QTextCodec::ConverterState state;
    QCOMPARE(::encode(units({'a', 0xD83D}), &state), QByteArray("\xEF\xBB\xBF"
                                                                "a"));
    QCOMPARE(state.remainingChars, 1);
    QCOMPARE(::encode(units({0xDE00, 'b'}), &state), QByteArray("\xF0\x9F\x98\x80"
                                                                "b"));
    QCOMPARE(state.remainingChars, 0);
    QCOMPARE(state.invalidChars, 0);

    QTextCodec::ConverterState lone(QTextCodec::IgnoreHeader | QTextCodec::ConvertInvalidToNull);
    QCOMPARE(::encode(units({'a', 0xD800}), &lone), QByteArray("a"));
    QCOMPARE(::encode(units({'b', 0xDC00}), &lone), QByteArray("\0b\0", 3));
    QCOMPARE(lone.invalidChars, 2);
}

void TestCustomUtf8Codec::encodeEmpty()
{
    CustomUtf8Codec* const codec = CustomUtf8Codec::instance();
    QVERIFY(codec->fromUnicode(nullptr, 3).isNull());
    const QChar text[] = {'a'};
    const QByteArray empty = codec->fromUnicode(text, 0);
    QVERIFY(empty.isEmpty() && !empty.isNull());
    QVERIFY(!codec->fromUnicode(text, -1).isNull());
}

void TestCustomUtf8Codec::roundTrip()
{
    QString text;
    for (uint codePoint :
         {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFDu}) {
        text += QString::fromUcs4(&codePoint, 1);
    }
    const QByteArray bytes = ::encode(text);
    QCOMPARE(bytes, text.toUtf8());
    QCOMPARE(::decode(bytes), text);
}

void TestCustomUtf8Codec::bufferReuse_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("1 byte") << "a"
                            << "b";
    QTest::newRow("7 bytes") << "seven 7" << units({0x20AC, 0x20AC, 'x'});
    QTest::newRow("1024 bytes") << QString(1024, 'a') << QString(512, QChar(0xE9));
}

void TestCustomUtf8Codec::bufferReuse()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    // Released in between: the second result lives in the first one's storage.
    QByteArray result = ::encode(first);
    QCOMPARE(result, first.toUtf8());
    const char* const storage = result.constData();
    result = QByteArray();
    result = ::encode(second);
    QCOMPARE(result, second.toUtf8());
    QCOMPARE(static_cast<const void*>(result.constData()), static_cast<const void*>(storage));

    // Still held: a new array, and the held one keeps its bytes.
    const QByteArray held = result;
    const QByteArray other = ::encode(first);
    QCOMPARE(other, first.toUtf8());
    QVERIFY(other.constData() != held.constData());
    QCOMPARE(held, second.toUtf8());
    QCOMPARE(result, second.toUtf8());
}

DRAVIK_TEST_MAIN(TestCustomUtf8Codec)
#include "tst_customutf8codec.moc"
