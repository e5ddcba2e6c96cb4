#include "common/utilities/utils.h"

#include "common/platform/privileges.h"
#include "common/utilities/settings.h"

#include <QApplication>
#include <QDebug>
#include <QMainWindow>
#include <QMap>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace utilities {
namespace {

struct LinkScheme
{
    const char* text;
    int lengthFromColon;
};

// Tried in order; see parseLinks. The third is the video-hosting service's own link form.
const LinkScheme kLinkSchemes[] = {
    {"http://", 3}, {"https://", 3}, {"vidcast://1", 4},
    {"ftp://", 3},  {"file://", 3},  {"magnet:?", 2},
};

// QUrl accepts a scheme with nothing but punctuation after it ("://", ":?", "ttp://:", "://:@"),
// but that is no link.
bool hasContentBeyondScheme(const QUrl& url)
{
    const QString rest = url.toString(QUrl::RemoveScheme);
    return std::any_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Finds the user info ("user:password@") of the links in a text however they are spelt: with or
// without a scheme or slashes, percent-encoded once or more, with an '@', a blank or a slash in
// the password, or turned into a path. It reads the characters as they are after decoding and
// cuts the text as it was written.
class UserInfoScanner
{
public:
    explicit UserInfoScanner(const QString& text) : m_text(text)
    {
        for (int i = 0; i < text.size();) {
            const Unit unit = readUnit(i);
            m_units << unit;
            i += unit.length;
        }
        m_removed.fill(false, m_units.size());
    }

    // Where a link begins (the text's start, after a blank, a quote or a query's '=', '&' or
    // '?'): after its scheme and slashes everything up to the authority's last '@'. A
    // "user:password" that is no host and port after "scheme:/" reaches on to the '@' that
    // follows a slash or a blank in the password.
    void removeAtLinkStarts()
    {
        const int n = m_units.size();
        for (int k = 0; k < n; ++k) {
            if (m_removed[k] || (k > 0 && (m_removed[k - 1] || !startsAfter(at(k - 1)))) ||
                isHardBoundary(at(k))) {
                continue;
            }
            const bool inQuery = k > 0 && isQueryBoundary(at(k - 1));
            int begin = k;
            bool schemeAndSlash = false;
            const int schemeEnd = schemeEndAt(k);
            if (schemeEnd > 0) {
                const int slashesEnd = skipSlashes(schemeEnd);
                schemeAndSlash = slashesEnd > schemeEnd;
                if (schemeAndSlash || isKnownScheme(k, schemeEnd)) {
                    begin = slashesEnd;
                }
            } else {
                const int colonEnd = at(k) == QLatin1Char(':') ? k + 1 : k;
                begin = skipSlashes(colonEnd);
                schemeAndSlash = colonEnd > k && begin > colonEnd;
            }
            int end = begin;
            int lastAt = -1;
            for (; end < n && !endsAuthority(at(end), inQuery); ++end) {
                if (at(end) == QLatin1Char('@')) {
                    lastAt = end;
                }
            }
            if (lastAt < 0 && schemeAndSlash && isUserAndPassword(begin, end)) {
                lastAt = atSignAfterPassword(end, inQuery);
            }
            if (lastAt >= 0) {
                remove(begin, lastAt);
            }
        }
    }

    // Any other '@' with a "user:password" before it in the same path segment (a link that was
    // taken for a relative path and made absolute).
    void removeBeforeAtSigns()
    {
        const int n = m_units.size();
        for (int p = 0; p < n; ++p) {
            if (m_removed[p] || at(p) != QLatin1Char('@')) {
                continue;
            }
            int begin = p;
            while (begin > 0 && !m_removed[begin - 1] && !endsSegment(at(begin - 1))) {
                --begin;
            }
            const int last = lastAtSignFrom(p, [this](int i) { return endsSegment(at(i)); });
            bool colon = false;
            for (int i = begin; i < last; ++i) {
                colon = colon || at(i) == QLatin1Char(':');
            }
            if (colon) {
                const int schemeEnd = schemeEndAt(begin);
                if (schemeEnd > 0 && schemeEnd < last && isKnownScheme(begin, schemeEnd)) {
                    begin = schemeEnd;
                }
                remove(begin, last);
            }
            p = last;
        }
    }

    QString result() const
    {
        QString text;
        for (int i = 0; i < m_units.size(); ++i) {
            if (!m_removed[i]) {
                text += original(i, i + 1);
            }
        }
        return text;
    }

    // The user info taken out, as written, without the '@' that ended it.
    QStringList removedTexts() const
    {
        QStringList texts;
        for (const auto& range : m_ranges) {
            texts << original(range.first, range.second);
        }
        return texts;
    }

private:
    struct Unit
    {
        int begin;
        int length;
        QChar value; // the character written, or the one it encodes ("%2F", "%252F": '/')
    };

    Unit readUnit(int i) const
    {
        const int n = m_text.size();
        if (m_text.at(i) == QLatin1Char('%')) {
            int j = i + 1;
            while (j + 3 < n && m_text.at(j) == QLatin1Char('2') &&
                   m_text.at(j + 1) == QLatin1Char('5') && isHexDigit(m_text.at(j + 2)) &&
                   isHexDigit(m_text.at(j + 3))) {
                j += 2;
            }
            if (j + 1 < n && isHexDigit(m_text.at(j)) && isHexDigit(m_text.at(j + 1))) {
                const ushort code = m_text.midRef(j, 2).toUShort(nullptr, 16);
                return {i, j + 2 - i, QChar(code)};
            }
        }
        return {i, 1, m_text.at(i)};
    }

    QChar at(int i) const { return m_units[i].value; }

    QString original(int from, int to) const
    {
        if (from >= to) {
            return QString();
        }
        const int begin = m_units[from].begin;
        return m_text.mid(begin, m_units[to - 1].begin + m_units[to - 1].length - begin);
    }

    static bool isHardBoundary(QChar c)
    {
        return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') ||
               c == QLatin1Char('<') || c == QLatin1Char('>');
    }
    static bool isQueryBoundary(QChar c)
    {
        return c == QLatin1Char('=') || c == QLatin1Char('&') || c == QLatin1Char('?');
    }
    static bool isSlash(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }
    static bool startsAfter(QChar c) { return isHardBoundary(c) || isQueryBoundary(c); }
    static bool endsAuthority(QChar c, bool inQuery)
    {
        return isHardBoundary(c) || isSlash(c) || c == QLatin1Char('?') || c == QLatin1Char('#') ||
               (inQuery && c == QLatin1Char('&'));
    }
    static bool endsSegment(QChar c)
    {
        return isHardBoundary(c) || isSlash(c) || isQueryBoundary(c) || c == QLatin1Char('#');
    }

    // The position behind "scheme:" at i, or -1.
    int schemeEndAt(int i) const
    {
        const int n = m_units.size();
        if (i >= n || at(i).unicode() > 0x7F || !at(i).isLetter()) {
            return -1;
        }
        int j = i + 1;
        while (j < n && at(j).unicode() <= 0x7F &&
               (at(j).isLetterOrNumber() || at(j) == QLatin1Char('+') ||
                at(j) == QLatin1Char('.') || at(j) == QLatin1Char('-'))) {
            ++j;
        }
        return j < n && at(j) == QLatin1Char(':') ? j + 1 : -1;
    }

    // Schemes taken as such without slashes ("http:user:password@host"); any other word before
    // a colon there may be the user name.
    bool isKnownScheme(int from, int schemeEnd) const
    {
        static const QStringList known = {
            QStringLiteral("http"), QStringLiteral("https"),  QStringLiteral("ftp"),
            QStringLiteral("ftps"), QStringLiteral("udp"),    QStringLiteral("ws"),
            QStringLiteral("wss"),  QStringLiteral("magnet"), QStringLiteral("file")};
        QString scheme;
        for (int i = from; i < schemeEnd - 1; ++i) {
            scheme += at(i).toLower();
        }
        return known.contains(scheme);
    }

    int skipSlashes(int i) const
    {
        while (i < m_units.size() && isSlash(at(i))) {
            ++i;
        }
        return i;
    }

    // Whether the authority holds a colon that does not begin a port ("host:8080", "[::1]:80").
    bool isUserAndPassword(int from, int to) const
    {
        QString authority;
        for (int i = from; i < to; ++i) {
            authority += at(i);
        }
        static const QRegularExpression hostAndPort(
            QStringLiteral("^(\\[[^\\]]*\\]|[^:\\[\\]]*)(:[0-9]*)?$"));
        return authority.contains(QLatin1Char(':')) && !hostAndPort.match(authority).hasMatch();
    }

    // The '@' that ends a password which went on past a slash or a blank: the last '@' of the
    // host part that follows it; -1 when the link ends first.
    int atSignAfterPassword(int from, bool inQuery) const
    {
        const int n = m_units.size();
        for (int j = from; j < n; ++j) {
            const QChar c = at(j);
            if (c == QLatin1Char('@')) {
                return lastAtSignFrom(
                    j, [this, inQuery](int i) { return endsAuthority(at(i), inQuery); });
            }
            if ((isHardBoundary(c) && !c.isSpace()) || (inQuery && c == QLatin1Char('&'))) {
                return -1;
            }
            // A blank before another link or path ends this one.
            if (c.isSpace() && j + 1 < n && (schemeEndAt(j + 1) > 0 || isSlash(at(j + 1)))) {
                return -1;
            }
        }
        return -1;
    }

    // The last '@' of the run that begins with the '@' at `from`.
    template <typename Ends>
    int lastAtSignFrom(int from, Ends ends) const
    {
        int last = from;
        for (int i = from + 1; i < m_units.size() && !m_removed[i] && !ends(i); ++i) {
            if (at(i) == QLatin1Char('@')) {
                last = i;
            }
        }
        return last;
    }

    // Removes the units from `from` to the '@' at `atSign`, both included.
    void remove(int from, int atSign)
    {
        for (int i = from; i <= atSign; ++i) {
            m_removed[i] = true;
        }
        m_ranges.append({from, atSign});
    }

    const QString& m_text;
    QVector<Unit> m_units;
    QVector<bool> m_removed;
    QVector<QPair<int, int>> m_ranges;
};

const int kMaxPlaceholder = 999;

// Reads a placeholder ('%', optional 'L', digits) at pos, which holds '%'. Returns its number
// and moves pos behind it, or returns -1 when there is none numbered up to maxNumber.
int readPlaceholder(const QString& pattern, int& pos, int maxNumber)
{
    int i = pos + 1;
    const int length = pattern.size();
    if (i < length && pattern.at(i) == QLatin1Char('L')) {
        ++i;
    }
    const auto isDigitAt = [&pattern](int index) {
        const ushort c = pattern.at(index).unicode();
        return c >= '0' && c <= '9';
    };
    if (i >= length || !isDigitAt(i)) {
        return -1;
    }
    int number = 0;
    for (; i < length && isDigitAt(i); ++i) {
        // Saturate: a long run of digits is just a number too large to be a placeholder.
        number = std::min(number * 10 + (pattern.at(i).unicode() - '0'), kMaxPlaceholder + 1);
    }
    if (number > maxNumber) {
        return -1;
    }
    pos = i;
    return number;
}

} // namespace

int maxSimultaneousDownloads()
{
    if (readSetting(Setting::UnlimitedLabel).toBool()) {
        return 100;
    }
    return readBoundedSetting(Setting::MaximumNumberLoads);
}

int trafficLimitKbs()
{
    if (!readSetting(Setting::IsTrafficLimited).toBool()) {
        return 0;
    }
    return readBoundedSetting(Setting::TrafficLimitKbs);
}

QString fileNameFromContentDisposition(QNetworkReply* reply)
{
    if (!reply) {
        return QString();
    }
    const QByteArray header = reply->rawHeader("Content-Disposition");
    if (header.isEmpty()) {
        return QString();
    }
    static const QRegularExpression fileName(QStringLiteral("filename\\s?=\\s?\\\"?([^\\\"]+)"));
    const QRegularExpressionMatch match = fileName.match(QString::fromUtf8(header));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString hostWithoutWww(const QUrl& url)
{
    QString host = url.host(QUrl::FullyDecoded);
    if (host.startsWith(QLatin1String("www."))) {
        host.remove(0, 4);
    }
    return host;
}

QString loggableUrl(const QUrl& url)
{
    return loggableUrl(url.toString(QUrl::RemoveUserInfo));
}

QString loggableUrl(const QString& url)
{
    return withoutUserInfo(url);
}

QString withoutUserInfo(const QString& text, QStringList* removed)
{
    UserInfoScanner scanner(text);
    scanner.removeAtLinkStarts();
    scanner.removeBeforeAtSigns();
    if (removed) {
        *removed = scanner.removedTexts();
    }
    return scanner.result();
}

bool isBidiControl(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
           u == 0x200F || u == 0x061C;
}

QString withoutBidiControls(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!isBidiControl(c)) {
            result += c;
        }
    }
    return result;
}

void setupApplicationInfo()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(DRAVIK_VERSION));
    QCoreApplication::setApplicationName(QStringLiteral("Dravik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dravik"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dravik.org"));
}

QStringList parseLinks(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s\\\"\\n]+"));
    static const QRegularExpression localPath(QStringLiteral("^[a-z]:[\\\\/]|^/|^~/"),
                                              QRegularExpression::CaseInsensitiveOption);

    QStringList result;
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    for (const QString& rawPart : parts) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty()) {
            continue;
        }
        QString link;
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            for (const LinkScheme& scheme : kLinkSchemes) {
                const QString prefix = part.left(colon + scheme.lengthFromColon);
                const QString schemeText = QLatin1String(scheme.text);
                if (!schemeText.endsWith(prefix, Qt::CaseInsensitive)) {
                    continue;
                }
                QString rest = part.mid(prefix.size());
                rest.remove(QLatin1Char('"'));
                const QUrl url(schemeText + rest, QUrl::TolerantMode);
                if (!rest.isEmpty() && url.isValid() && hasContentBeyondScheme(url)) {
                    link = url.toString();
                }
                break;
            }
        }
        if (!link.isEmpty()) {
            result << link;
        } else if (localPath.match(part).hasMatch()) {
            result << part;
        }
    }
    return result;
}

QString formatSize(std::uint64_t bytes)
{
    const std::uint64_t kib = 1024;
    if (bytes < kib) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    const double value = static_cast<double>(bytes);
    if (bytes < kib * kib) {
        return QStringLiteral("%1 kB").arg(value / kib, 0, 'f', 2);
    }
    if (bytes < kib * kib * kib) {
        return QStringLiteral("%1 MB").arg(value / (kib * kib), 0, 'f', 2);
    }
    return QStringLiteral("%1 GB").arg(value / (kib * kib * kib), 0, 'f', 2);
}

QString formatPercent(double percent)
{
    // One decimal would round 99.95 up to 100.0: a download shows 100% only when complete.
    if (percent > 99.9 && percent < 100) {
        percent = 99.9;
    }
    if (!(percent > 0)) {
        return QStringLiteral("0%");
    }
    if (percent >= 100) {
        return QStringLiteral("100%");
    }
    return QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

QString multiArg(const QString& pattern, int count, const QString* args)
{
    QMap<int, const QString*> numbered;
    const int length = pattern.size();
    for (int pos = 0; pos < length - 1;) {
        if (pattern.at(pos) == QLatin1Char('%')) {
            const int number = readPlaceholder(pattern, pos, kMaxPlaceholder);
            if (number >= 0) {
                numbered.insert(number, nullptr);
                continue;
            }
        }
        ++pos;
    }

    if (numbered.isEmpty()) {
        QString result = pattern;
        for (int i = 0; i < count; ++i) {
            result += args[i];
        }
        return result;
    }

    int given = 0;
    int limit = -1;
    for (auto it = numbered.begin(); it != numbered.end() && given < count; ++it, ++given) {
        it.value() = &args[given];
        limit = it.key();
    }
    if (given < count) {
        qWarning("QString::arg: %d argument(s) missing in %s", count - given,
                 pattern.toLocal8Bit().constData());
    }

    QString result;
    result.reserve(length);
    for (int pos = 0; pos < length;) {
        if (pattern.at(pos) == QLatin1Char('%') && pos < length - 1) {
            int behind = pos;
            const int number = readPlaceholder(pattern, behind, limit);
            const QString* arg = number >= 0 ? numbered.value(number) : nullptr;
            if (arg) {
                result += *arg;
                pos = behind;
                continue;
            }
        }
        result += pattern.at(pos);
        ++pos;
    }
    return result;
}

namespace {

// The reason shown for a failed bind probe.
const char* portFailure(int error, SocketType type)
{
    switch (error) {
    case EADDRINUSE:
        return type == SocketType::Stream
                   ? QT_TRANSLATE_NOOP("PortCheck", "This TCP port is already in use.")
                   : QT_TRANSLATE_NOOP("PortCheck", "This UDP port is already in use.");
    case EACCES:
        // Below the system's first unprivileged port (1024 unless the system says otherwise).
        return QT_TRANSLATE_NOOP("PortCheck", "Only the system administrator may use this port.");
    default:
        return QT_TRANSLATE_NOOP("PortCheck", "This port cannot be opened.");
    }
}

} // namespace

bool checkPort(unsigned int port, const char** message)
{
    const char* failure = nullptr;
    if (port < 1 || port > 65535) {
        failure = QT_TRANSLATE_NOOP("PortCheck", "Port is out bounds.");
    } else if (const int tcp = portBindError(port, SocketType::Stream)) {
        failure = portFailure(tcp, SocketType::Stream);
    } else if (const int udp = portBindError(port, SocketType::Datagram)) {
        failure = portFailure(udp, SocketType::Datagram);
    }
    if (failure && message) {
        *message = failure;
    }
    return !failure;
}

bool isPortFree(unsigned int port, SocketType type)
{
    return portBindError(port, type) == 0;
}

int portBindError(unsigned int port, SocketType type)
{
    // Out of range would be truncated to some other port by htons.
    if (port > 65535) {
        return EINVAL;
    }
    const int fd = ::socket(
        AF_INET, (type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int error =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QFont defaultFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(16);
    return font;
}

QMainWindow* findMainWindow()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

bool isUserAdmin()
{
    return platform::Privileges::instance().isUserAdmin();
}

void runWithPrivileges(const QString& parameters, quint64 hwnd)
{
    const bool started =
        platform::Privileges::instance().runElevated(QProcess::splitCommand(parameters), hwnd);
    qDebug().noquote().nospace() << Q_FUNC_INFO << (started ? " succeeded" : " failed");
}

} // namespace utilities
