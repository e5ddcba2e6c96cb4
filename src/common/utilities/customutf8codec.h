#pragma once

#include <QByteArray>
#include <QTextCodec>

#include <array>

namespace utilities {

// A UTF-8 codec for writing large XML documents of many short texts without allocating: every
// encoding goes into one scratch buffer, and a result of up to 1024 bytes is handed out as a
// shared copy of a cached array of that length, overwritten in place by the next result of the
// same length once the caller has released the previous one.
//
// Qt registers every codec it is given and prefers the newest for a name it has not looked up
// before, so instance() first has Qt resolve its own codec by MIB and by the usual spellings of
// the name: those look-ups stay cached and the process keeps Qt's codec. Ours is used only where
// it is set explicitly.
//
// Not thread-safe: the buffers are shared mutable state, and the codec serves one save of the
// download list at a time (on the GUI thread or the list's save thread).
class CustomUtf8Codec : public QTextCodec
{
public:
    static CustomUtf8Codec* instance();

    QByteArray name() const override;
    QList<QByteArray> aliases() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char* chars, int length, ConverterState* state) const override;
    QByteArray convertFromUnicode(const QChar* input, int length,
                                  ConverterState* state) const override;

private:
    CustomUtf8Codec();
    ~CustomUtf8Codec() override;

    static const int kCachedLengths = 1024;

    // The conversion functions are const in QTextCodec; the buffers are the codec's own scratch.
    mutable QByteArray m_buffer;
    mutable std::array<QByteArray, kCachedLengths> m_cached;
};

} // namespace utilities
