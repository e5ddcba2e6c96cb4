/*
 * Keeps the file as raw byte lines split on '\n', plus whether the text ended in a break, and
 * text() joins them back so lines nobody touched come out byte for byte. sectionStart finds the
 * first header line that trims to "[Default Applications]", sectionEnd finds the next header, and
 * findKey scans between the two for a "key=" line. defaultFor and setDefault build on these three,
 * and setDefault changes at most the one line and the blank lines it takes along.
 */
#include "common/platform/mimeappslist.h"

namespace platform {
namespace {

const QByteArray kSection = QByteArrayLiteral("[Default Applications]");

bool isSectionHeader(const QByteArray& line)
{
    return line.trimmed().startsWith('[');
}

bool isBlank(const QByteArray& line)
{
    return line.trimmed().isEmpty();
}

} // namespace

MimeAppsList::MimeAppsList(const QByteArray& text)
{
    // Empty text leaves no lines, so text() returns empty text until something is set.
    if (text.isEmpty()) {
        return;
    }
    m_lines = text.split('\n');
    // "a\nb\n" splits into "a", "b" and "". The empty last piece is dropped and the flag records
    // the break instead.
    m_finalLineBreak = text.endsWith('\n');
    if (m_finalLineBreak) {
        m_lines.removeLast();
    }
}

int MimeAppsList::sectionStart() const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).trimmed() == kSection) {
            return i;
        }
    }
    return -1;
}

int MimeAppsList::sectionEnd(int start) const
{
    int end = start + 1;
    // Returns the index of the next header, or the line count when the section runs to the end.
    // The end is exclusive.
    while (end < m_lines.size() && !isSectionHeader(m_lines.at(end))) {
        ++end;
    }
    return end;
}

int MimeAppsList::findKey(const QString& mimeType, int start, int end) const
{
    const QByteArray key = mimeType.toUtf8();
    for (int i = start + 1; i < end; ++i) {
        const QByteArray& line = m_lines.at(i);
        const int equals = line.indexOf('=');
        // The first match in the section wins. The key is compared trimmed and with exact case,
        // and a line that starts with '=' is never a key.
        if (equals > 0 && line.left(equals).trimmed() == key) {
            return i;
        }
    }
    return -1;
}

QString MimeAppsList::defaultFor(const QString& mimeType) const
{
    const int start = sectionStart();
    if (start < 0) {
        return QString();
    }
    const int line = findKey(mimeType, start, sectionEnd(start));
    if (line < 0) {
        return QString();
    }
    const QByteArray& text = m_lines.at(line);
    return QString::fromUtf8(text.mid(text.indexOf('=') + 1).trimmed());
}

QString MimeAppsList::firstDefaultFor(const QString& mimeType) const
{
    // "a.desktop;b.desktop;" gives "a.desktop". Because empty parts are skipped, ";b.desktop"
    // gives "b.desktop".
    const QStringList entries = defaultFor(mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return entries.isEmpty() ? QString() : entries.first().trimmed();
}

void MimeAppsList::setDefault(const QString& mimeType, const QString& value)
{
    const QByteArray line = mimeType.toUtf8() + '=' + value.toUtf8();
    int start = sectionStart();
    if (start < 0) {
        if (value.isEmpty()) {
            return;
        }
        // The new section goes at the end, parted from the text before it by one blank line unless
        // the last line is already blank.
        if (!m_lines.isEmpty() && !isBlank(m_lines.last())) {
            m_lines.append(QByteArray());
        }
        m_lines << kSection << line;
        m_finalLineBreak = true;
        return;
    }
    const int end = sectionEnd(start);
    const int existing = findKey(mimeType, start, end);
    if (!value.isEmpty()) {
        if (existing >= 0) {
            m_lines[existing] = line;
            return;
        }
        // After the section's last line, so blank lines that part it from the next stay there.
        int insertAt = end;
        while (insertAt > start + 1 && isBlank(m_lines.at(insertAt - 1))) {
            --insertAt;
        }
        // The new line becomes the last one, so the file must end with a break after it.
        if (insertAt == m_lines.size()) {
            m_finalLineBreak = true;
        }
        m_lines.insert(insertAt, line);
        return;
    }
    if (existing < 0) {
        return;
    }
    m_lines.removeAt(existing);
    const int newEnd = end - 1;
    for (int i = start + 1; i < newEnd; ++i) {
        if (!isBlank(m_lines.at(i))) {
            return;
        }
    }
    // Nothing left: the section goes, with the blank lines before it when it was the last one.
    int first = start;
    // Only a final section takes the blank lines above it. Otherwise those blank lines stay, so
    // the sections that remain keep their separation, and the section's own trailing blanks up to
    // newEnd go with it.
    if (newEnd == m_lines.size()) {
        while (first > 0 && isBlank(m_lines.at(first - 1))) {
            --first;
        }
    }
    m_lines.erase(m_lines.begin() + first, m_lines.begin() + newEnd);
}

QByteArray MimeAppsList::text() const
{
    if (m_lines.isEmpty()) {
        return QByteArray();
    }
    QByteArray text;
    for (int i = 0; i < m_lines.size(); ++i) {
        text += m_lines.at(i);
        // Each line but the last gets a break; the last gets one only when the text had one.
        if (i + 1 < m_lines.size() || m_finalLineBreak) {
            text += '\n';
        }
    }
    return text;
}

} // namespace platform
