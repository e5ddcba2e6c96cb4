#include "common/download/detail/retryafter.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace download {
namespace detail {

QDateTime httpDate(const QByteArray& text)
{
    // Runs of blanks as one: asctime pads a day below 10 with a second blank. The day's name is
    // not read: a wrong one says nothing against the date.
    const QString value = QString::fromLatin1(text).simplified();
    // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and
    // asctime "Sun Nov  6 08:49:37 1994".
    static const QRegularExpression withComma(QStringLiteral(
        R"(^[A-Za-z]+, (?<day>\d{1,2})[ -](?<month>[A-Za-z]{3})[ -](?<year>\d{2}|\d{4}) )"
        R"((?<hours>\d\d):(?<minutes>\d\d):(?<seconds>\d\d) GMT$)"));
    static const QRegularExpression asctime(
        QStringLiteral(R"(^[A-Za-z]{3} (?<month>[A-Za-z]{3}) (?<day>\d{1,2}) )"
                       R"((?<hours>\d\d):(?<minutes>\d\d):(?<seconds>\d\d) (?<year>\d{4})$)"));
    QRegularExpressionMatch match = withComma.match(value);
    if (!match.hasMatch()) {
        match = asctime.match(value);
    }
    if (!match.hasMatch()) {
        return QDateTime();
    }
    const auto number = [&match](const char* name) {
        return match.captured(QLatin1String(name)).toInt();
    };
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = months.indexOf(match.captured(QStringLiteral("month"))) + 1;
    int year = number("year");
    if (match.capturedLength(QStringLiteral("year")) == 2) {
        year += year < 70 ? 2000 : 1900; // RFC 850's two digits
    }
    const QDate date(year, month, number("day"));
    const QTime time(number("hours"), number("minutes"), number("seconds"));
    if (month == 0 || !date.isValid() || !time.isValid()) {
        return QDateTime();
    }
    return QDateTime(date, time, Qt::UTC);
}

int retryAfterSeconds(const QByteArray& retryAfter, const QByteArray& serverDate,
                      const QDateTime& now)
{
    const QByteArray value = retryAfter.trimmed();
    if (value.isEmpty()) {
        return -1;
    }
    bool digitsOnly = true;
    for (const char c : value) {
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    }
    if (digitsOnly) {
        // Any number of digits: a wait longer than the cap is the cap.
        bool ok = false;
        const qulonglong seconds = value.toULongLong(&ok);
        return !ok || seconds > qulonglong(kMaxRetryAfterSeconds) ? kMaxRetryAfterSeconds
                                                                  : int(seconds);
    }
    const QDateTime until = httpDate(value);
    if (!until.isValid()) {
        return -1;
    }
    const QDateTime server = httpDate(serverDate);
    const qint64 seconds = (server.isValid() ? server : now.toUTC()).secsTo(until);
    return int(qBound<qint64>(0, seconds, kMaxRetryAfterSeconds));
}

} // namespace detail
} // namespace download
