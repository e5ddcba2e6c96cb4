#include "common/utilities/customutf8codec.h"

#include "common/utilities/assert.h"

#include <cstring>
#include <limits>

namespace utilities {
namespace {

const int kInitialBufferSize = 4096;
const ushort kReplacementCharacter = 0xFFFD;

bool isNonCharacter(uint codePoint)
{
    return (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
}

bool isSurrogate(uint codePoint)
{
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

// Continuation bytes a sequence takes, known from the smallest code point its lead byte allows.
int continuationBytes(uint minCodePoint)
{
    return minCodePoint == 0x80 ? 1 : minCodePoint == 0x800 ? 2 : 3;
}

} // namespace

CustomUtf8Codec* CustomUtf8Codec::instance()
{
    // Construction registers the codec, so Qt must have resolved its own first (see the header).
    static CustomUtf8Codec* const codec = [] {
        DRAVIK_ASSERT(QTextCodec::codecForMib(106));
        DRAVIK_ASSERT(QTextCodec::codecForName("UTF-8"));
        // Qt caches by the exact spelling; other spellings of the name would find ours.
        for (const char* spelling : {"utf-8", "UTF8", "utf8"}) {
            QTextCodec::codecForName(spelling);
        }
        return new CustomUtf8Codec;
    }();
    return codec;
}

CustomUtf8Codec::CustomUtf8Codec() : m_buffer(kInitialBufferSize, Qt::Uninitialized) {}

CustomUtf8Codec::~CustomUtf8Codec() = default;

QByteArray CustomUtf8Codec::name() const
{
    return QByteArrayLiteral("UTF-8");
}

QList<QByteArray> CustomUtf8Codec::aliases() const
{
    return QTextCodec::aliases();
}

int CustomUtf8Codec::mibEnum() const
{
    return 106;
}

QString CustomUtf8Codec::convertToUnicode(const char* chars, int length,
                                          ConverterState* state) const
{
    bool headerDone = state && (state->flags & IgnoreHeader);
    const ushort replacement =
        state && (state->flags & ConvertInvalidToNull) ? 0 : kReplacementCharacter;
    int need = 0;
    uint codePoint = 0;
    uint minCodePoint = 0;
    if (state && state->remainingChars > 0) {
        need = state->remainingChars;
        codePoint = state->state_data[0];
        minCodePoint = state->state_data[1];
        // A state this codec did not write is not continued.
        if ((minCodePoint != 0x80 && minCodePoint != 0x800 && minCodePoint != 0x10000) ||
            need > continuationBytes(minCodePoint)) {
            need = 0;
        }
    }
    if (!chars || length < 0) {
        length = 0;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(chars);

    int start = 0;
    if (!headerDone && need == 0 && length > 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
        bytes[2] == 0xBF) {
        start = 3;
        headerDone = true;
    }

    // Each byte gives at most one unit, but a sequence broken at the start of this chunk also
    // accounts for up to three bytes of the previous one.
    const qint64 capacity = qint64(length) - start + 4;
    DRAVIK_ASSERT(capacity <= std::numeric_limits<int>::max());
    QString result(static_cast<int>(capacity), Qt::Uninitialized);
    ushort* const begin = reinterpret_cast<ushort*>(result.data());
    ushort* out = begin;
    int invalid = 0;

    const auto putReplacement = [&](int count) {
        for (int k = 0; k < count; ++k) {
            *out++ = replacement;
        }
        invalid += count;
        headerDone = true;
    };

    for (int i = start; i < length; ++i) {
        const uchar byte = bytes[i];
        if (need > 0) {
            if ((byte & 0xC0) == 0x80) {
                codePoint = (codePoint << 6) | (byte & 0x3F);
                if (--need > 0) {
                    continue;
                }
                if (codePoint < minCodePoint || isSurrogate(codePoint) ||
                    isNonCharacter(codePoint) || codePoint > 0x10FFFF) {
                    putReplacement(1);
                } else if (!headerDone && codePoint == 0xFEFF) {
                    headerDone = true; // the byte-order mark, dropped
                } else if (codePoint > 0xFFFF) {
                    *out++ = QChar::highSurrogate(codePoint);
                    *out++ = QChar::lowSurrogate(codePoint);
                    headerDone = true;
                } else {
                    *out++ = static_cast<ushort>(codePoint);
                    headerDone = true;
                }
                continue;
            }
            // Broken sequence: decoding resumes behind its lead byte, where every continuation
            // byte taken so far stands alone and is invalid. Counting them instead of going back
            // gives the same text when the sequence began in an earlier chunk.
            putReplacement(1 + continuationBytes(minCodePoint) - need);
            need = 0;
        }
        if (byte < 0x80) {
            *out++ = byte;
            headerDone = true;
        } else if ((byte & 0xE0) == 0xC0) {
            codePoint = byte & 0x1F;
            need = 1;
            minCodePoint = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            codePoint = byte & 0x0F;
            need = 2;
            minCodePoint = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            codePoint = byte & 0x07;
            need = 3;
            minCodePoint = 0x10000;
        } else {
            putReplacement(1);
        }
    }

    if (!state && need > 0) {
        // Unfinished at the end: one replacement for each byte from the lead byte on.
        putReplacement(1 + continuationBytes(minCodePoint) - need);
        need = 0;
    }
    result.truncate(static_cast<int>(out - begin));

    if (state) {
        state->invalidChars += invalid;
        state->remainingChars = need;
        if (headerDone) {
            state->flags |= IgnoreHeader;
        }
        state->state_data[0] = need ? codePoint : 0;
        state->state_data[1] = need ? minCodePoint : 0;
    }
    return result;
}

QByteArray CustomUtf8Codec::convertFromUnicode(const QChar* input, int length,
                                               ConverterState* state) const
{
    if (!input) {
        return QByteArray();
    }
    if (length <= 0) {
        return QByteArray("");
    }

    const bool writeHeader = state && !(state->flags & IgnoreHeader);
    const uchar replacement = state && (state->flags & ConvertInvalidToNull) ? 0 : '?';
    ushort highSurrogate = 0;
    if (state && state->remainingChars == 1 && QChar::isHighSurrogate(state->state_data[0])) {
        highSurrogate = static_cast<ushort>(state->state_data[0]);
    }

    // Three bytes per unit, the byte-order mark, and one more for a high surrogate carried over
    // from the previous call that now turns out to stand alone.
    const qint64 needed = 3 * qint64(length) + (writeHeader ? 3 : 0) + 1;
    DRAVIK_ASSERT(needed <= std::numeric_limits<int>::max());
    if (m_buffer.size() < needed) {
        m_buffer.resize(static_cast<int>(needed));
    }
    uchar* const begin = reinterpret_cast<uchar*>(m_buffer.data());
    uchar* out = begin;
    if (writeHeader) {
        *out++ = 0xEF;
        *out++ = 0xBB;
        *out++ = 0xBF;
    }

    int invalid = 0;
    for (int i = 0; i < length; ++i) {
        const ushort unit = input[i].unicode();
        if (highSurrogate) {
            if (QChar::isLowSurrogate(unit)) {
                const uint codePoint = QChar::surrogateToUcs4(highSurrogate, unit);
                *out++ = static_cast<uchar>(0xF0 | (codePoint >> 18));
                *out++ = static_cast<uchar>(0x80 | ((codePoint >> 12) & 0x3F));
                *out++ = static_cast<uchar>(0x80 | ((codePoint >> 6) & 0x3F));
                *out++ = static_cast<uchar>(0x80 | (codePoint & 0x3F));
                highSurrogate = 0;
                continue;
            }
            // A high surrogate alone is replaced; the unit after it is kept.
            *out++ = replacement;
            ++invalid;
            highSurrogate = 0;
        }
        if (unit < 0x80) {
            *out++ = static_cast<uchar>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<uchar>(0xC0 | (unit >> 6));
            *out++ = static_cast<uchar>(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit)) {
            highSurrogate = unit;
        } else if (QChar::isLowSurrogate(unit) || isNonCharacter(unit)) {
            *out++ = replacement;
            ++invalid;
        } else {
            *out++ = static_cast<uchar>(0xE0 | (unit >> 12));
            *out++ = static_cast<uchar>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<uchar>(0x80 | (unit & 0x3F));
        }
    }
    if (highSurrogate && !state) {
        // Nothing can follow without a state: the last unit stands alone.
        *out++ = replacement;
        ++invalid;
        highSurrogate = 0;
    }
    if (state) {
        state->invalidChars += invalid;
        state->flags |= IgnoreHeader;
        state->remainingChars = highSurrogate ? 1 : 0;
        state->state_data[0] = highSurrogate;
    }

    const int size = static_cast<int>(out - begin);
    const char* const bytes = reinterpret_cast<const char*>(begin);
    if (size >= 1 && size <= kCachedLengths) {
        QByteArray& cached = m_cached[static_cast<size_t>(size - 1)];
        if (cached.isEmpty()) {
            cached = QByteArray(bytes, size);
            return cached;
        }
        if (cached.isDetached()) {
            // The previous result of this length was released: reuse its storage.
            DRAVIK_ASSERT(cached.size() == size && cached.constData()[size] == '\0');
            std::memcpy(cached.data(), bytes, static_cast<size_t>(size));
            return cached;
        }
    }
    return QByteArray(bytes, size);
}

} // namespace utilities
