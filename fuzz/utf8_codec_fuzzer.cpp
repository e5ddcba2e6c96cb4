// The model writer encodes every text of the download list with this codec, and the codec decodes
// whatever bytes it is handed. The first input byte picks the conversion flags and a chunk size;
// the rest is decoded as UTF-8 and, read as UTF-16 units, encoded.
#include "common/utilities/customutf8codec.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using State = QTextCodec::ConverterState;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool sameState(const State& a, const State& b)
{
    return a.flags == b.flags && a.remainingChars == b.remainingChars &&
           a.invalidChars == b.invalidChars && a.state_data[0] == b.state_data[0] &&
           a.state_data[1] == b.state_data[1];
}

bool isNonCharacter(uint codePoint)
{
    return (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
}

void fuzzDecoding(QTextCodec* codec, const char* bytes, int length,
                  QTextCodec::ConversionFlags flags, int chunk)
{
    State whole(flags);
    const QString oneShot = codec->toUnicode(bytes, length, &whole);

    State parts(flags);
    QString chunked;
    for (int at = 0; at < length; at += chunk) {
        chunked += codec->toUnicode(bytes + at, std::min(chunk, length - at), &parts);
    }
    check(chunked == oneShot);
    check(sameState(parts, whole));

    // Only well-formed UTF-16 comes out.
    for (int i = 0; i < oneShot.size(); ++i) {
        const QChar c = oneShot.at(i);
        if (c.isHighSurrogate()) {
            check(i + 1 < oneShot.size() && oneShot.at(i + 1).isLowSurrogate());
            ++i;
        } else {
            check(!c.isLowSurrogate());
        }
    }

    if (flags == QTextCodec::DefaultConversion) {
        const QString stateless = codec->toUnicode(bytes, length);
        if (whole.remainingChars == 0) {
            check(stateless == oneShot);
            // Input without faults decodes as Qt's own decoder does.
            if (whole.invalidChars == 0) {
                check(oneShot == QString::fromUtf8(bytes, length));
            }
        } else {
            check(stateless.startsWith(oneShot));
        }
    }
}

void fuzzEncoding(QTextCodec* codec, const QString& text, int chunk)
{
    // What the codec must produce: '?' for every lone surrogate and every non-character unit.
    QString cleaned;
    bool supplementaryNonCharacter = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cleaned += c;
            cleaned += text.at(i + 1);
            supplementaryNonCharacter |= isNonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate() || isNonCharacter(c.unicode())) {
            cleaned += QLatin1Char('?');
        } else {
            cleaned += c;
        }
    }
    const QByteArray expected = cleaned.toUtf8();

    const QByteArray encoded = codec->fromUnicode(text);
    check(encoded == expected);

    // A second result of the same length while the first is held: both stay intact.
    const QByteArray again = codec->fromUnicode(text);
    check(again == expected && encoded == expected);

    State whole(QTextCodec::IgnoreHeader);
    const QByteArray oneShot = codec->fromUnicode(text.constData(), text.size(), &whole);
    State parts(QTextCodec::IgnoreHeader);
    QByteArray chunked;
    for (int at = 0; at < text.size(); at += chunk) {
        chunked +=
            codec->fromUnicode(text.constData() + at, std::min(chunk, text.size() - at), &parts);
    }
    check(chunked == oneShot);
    check(parts.remainingChars == whole.remainingChars && parts.invalidChars == whole.invalidChars);
    if (whole.remainingChars == 0) {
        check(oneShot == expected);
    }

    if (!supplementaryNonCharacter) {
        // A leading U+FEFF is text here, not a byte-order mark.
        State decoding(QTextCodec::IgnoreHeader);
        check(codec->toUnicode(encoded.constData(), encoded.size(), &decoding) == cleaned);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    QTextCodec* const codec = utilities::CustomUtf8Codec::instance();
    const std::uint8_t control = data[0];
    QTextCodec::ConversionFlags flags = QTextCodec::DefaultConversion;
    if (control & 1) {
        flags |= QTextCodec::IgnoreHeader;
    }
    if (control & 2) {
        flags |= QTextCodec::ConvertInvalidToNull;
    }
    const int chunk = 1 + (control >> 2);

    const char* const bytes = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);
    fuzzDecoding(codec, bytes, length, flags, chunk);

    QString units;
    for (int i = 0; i + 1 < length; i += 2) {
        units +=
            QChar(static_cast<ushort>(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    }
    fuzzEncoding(codec, units, chunk);
    return 0;
}
