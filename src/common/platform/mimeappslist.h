#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// The "[Default Applications]" section of a freedesktop.org mimeapps.list, edited in place: one
// line is replaced, added or removed and every other byte of the file stays as it was, comments,
// other sections, order and a missing final line break included.
class MimeAppsList
{
public:
    explicit MimeAppsList(const QByteArray& text = QByteArray());

    // The whole value, such as "a.desktop;b.desktop;", or an empty text when the type has none.
    QString defaultFor(const QString& mimeType) const;
    // The first desktop entry the value names: the one the desktop opens the type with.
    QString firstDefaultFor(const QString& mimeType) const;
    // An empty value removes the type's line, and the section once nothing is left in it.
    void setDefault(const QString& mimeType, const QString& value);

    QByteArray text() const;

private:
    int sectionStart() const;
    int sectionEnd(int start) const;
    int findKey(const QString& mimeType, int start, int end) const;

    QList<QByteArray> m_lines;
    bool m_finalLineBreak = true;
};

} // namespace platform
