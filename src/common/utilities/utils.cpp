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
    // Every link in the text, wherever it stands (a magnet's tracker, after a blank), written
    // plainly or percent-encoded: "scheme://user:password@" loses everything up to the "@".
    // Text that is no well-formed link is treated alike: a scheme that lost its letters, one
    // slash left by path cleaning, or backslashes still mark where the user info begins.
    static const QRegularExpression plain(
        QStringLiteral("((?:[A-Za-z][A-Za-z0-9+.-]*)?:(?:[/\\\\]|%2F|%5C)+)[^/?#\\s]*@"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression encoded(
        QStringLiteral("((?:[A-Za-z][A-Za-z0-9+.-]*)?%3A(?:%2F|%5C)+)(?:(?!%2F)[^/?#&\\s])*%40"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = url;
    result.replace(plain, QStringLiteral("\\1"));
    result.replace(encoded, QStringLiteral("\\1"));
    return result;
}

void setupApplicationInfo()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.1.5"));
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
