#include "common/platform/desktopregistration.h"

#include "common/platform/mimeappslist.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QVector>

namespace platform {
namespace {

const int kLockTimeoutMs = 5000;

// The application icon of the program's resources, one picture a size.
const char kIconResource[] = ":/icon.ico";

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QVector<QImage> iconImages()
{
    QVector<QImage> images;
    QImageReader reader(QString::fromLatin1(kIconResource));
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        const QImage image = reader.read();
        if (!image.isNull() && image.width() == image.height()) {
            images << image;
        }
    }
    return images;
}

QString iconPath(int size)
{
    return dataHome() + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(size) +
           DesktopRegistration::iconName() + QStringLiteral(".png");
}

QString ownConfigFolder()
{
    return configHome() + QStringLiteral("/Dravik");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Written only when the content changes, through a temporary file renamed into place.
bool writeIfChanged(const QString& path, const QByteArray& content)
{
    if (QFileInfo(path).isFile() && readAll(path) == content) {
        return true;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

bool removeIfPresent(const QString& path)
{
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// The Desktop Entry rules: an argument with a reserved character is put in double quotes, with
// a backslash before each double quote, backtick, dollar sign and backslash inside.
QString quoteArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        needsQuotes = needsQuotes || reserved.contains(c);
    }
    if (!needsQuotes) {
        return argument;
    }
    QString quoted(QLatin1Char('"'));
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The escapes of a string value, applied after the quoting (a reader undoes them first).
QString escapeStringValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

DesktopRegistration::DesktopRegistration(const QString& executable)
    : m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable)
{}

const QString& DesktopRegistration::entryName()
{
    static const QString name = QStringLiteral("dravik.desktop");
    return name;
}

const QStringList& DesktopRegistration::handledTypes()
{
    static const QStringList types = {QStringLiteral("application/x-bittorrent"),
                                      QStringLiteral("x-scheme-handler/magnet")};
    return types;
}

const QString& DesktopRegistration::iconName()
{
    static const QString name = QStringLiteral("dravik");
    return name;
}

QString DesktopRegistration::entryPath() const
{
    return dataHome() + QStringLiteral("/applications/") + entryName();
}

QStringList DesktopRegistration::iconPaths() const
{
    QStringList paths;
    for (const QImage& image : iconImages()) {
        paths << iconPath(image.width());
    }
    return paths;
}

QString DesktopRegistration::mimeAppsPath() const
{
    return configHome() + QStringLiteral("/mimeapps.list");
}

QString DesktopRegistration::autostartPath() const
{
    return configHome() + QStringLiteral("/autostart/") + entryName();
}

QString DesktopRegistration::backupPath() const
{
    return ownConfigFolder() + QStringLiteral("/default-applications-backup.ini");
}

QString DesktopRegistration::execValue(const QString& executable, const QString& arguments)
{
    // A literal percent sign would otherwise start a field code.
    QString program = quoteArgument(executable);
    program.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapeStringValue(arguments.isEmpty() ? program
                                                 : program + QLatin1Char(' ') + arguments);
}

QString DesktopRegistration::applicationEntry() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Dravik\n"
                          "GenericName=BitTorrent Client\n"
                          "Comment=Download torrents, magnet links and web links\n"
                          "Exec=%1\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "Categories=Network;FileTransfer;P2P;\n"
                          "MimeType=%2;\n")
        .arg(execValue(m_executable, QStringLiteral("%U")), handledTypes().join(QLatin1Char(';')),
             iconName());
}

QString DesktopRegistration::autostartEntry() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Dravik\n"
                          "Comment=Start Dravik in the background at login\n"
                          "Exec=%1\n"
                          "Terminal=false\n")
        .arg(execValue(m_executable, QStringLiteral("-autorun")));
}

bool DesktopRegistration::writeMimeApps(const QByteArray& text) const
{
    if (text.trimmed().isEmpty()) {
        return removeIfPresent(mimeAppsPath());
    }
    return writeIfChanged(mimeAppsPath(), text);
}

std::unique_ptr<QLockFile> DesktopRegistration::lockMimeApps() const
{
    QDir().mkpath(ownConfigFolder());
    auto lock = std::make_unique<QLockFile>(ownConfigFolder() + QStringLiteral("/mimeapps.lock"));
    if (!lock->tryLock(kLockTimeoutMs)) {
        qWarning() << "DesktopRegistration: mimeapps.list is locked";
        return nullptr;
    }
    return lock;
}

void DesktopRegistration::installIcons() const
{
    const QVector<QImage> images = iconImages();
    if (images.isEmpty()) {
        qWarning() << "DesktopRegistration: the program's icon cannot be read";
    }
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const QString path = iconPath(image.width());
        if (!image.save(&buffer, "PNG") || !writeIfChanged(path, png)) {
            qWarning().noquote() << "DesktopRegistration: cannot write" << path;
        }
    }
}

bool DesktopRegistration::makeDefault(const QString& mimeType)
{
    if (!writeIfChanged(entryPath(), applicationEntry().toUtf8())) {
        qWarning().noquote() << "DesktopRegistration: cannot write" << entryPath();
        return false;
    }
    // Without its icon the entry still opens the types, shown with a generic icon.
    installIcons();
    const std::unique_ptr<QLockFile> lock = lockMimeApps();
    if (!lock) {
        return false;
    }
    MimeAppsList list(readAll(mimeAppsPath()));
    const QString former = list.defaultFor(mimeType);
    if (list.firstDefaultFor(mimeType) != entryName()) {
        QSettings backup(backupPath(), QSettings::IniFormat);
        if (former.isEmpty()) {
            backup.remove(mimeType);
        } else {
            backup.setValue(mimeType, former);
        }
        backup.sync();
        if (backup.status() != QSettings::NoError) {
            qWarning().noquote() << "DesktopRegistration: cannot write" << backupPath();
            return false;
        }
    }
    list.setDefault(mimeType, entryName());
    if (!writeMimeApps(list.text())) {
        qWarning().noquote() << "DesktopRegistration: cannot write" << mimeAppsPath();
        return false;
    }
    return true;
}

bool DesktopRegistration::restoreDefault(const QString& mimeType)
{
    const std::unique_ptr<QLockFile> lock = lockMimeApps();
    if (!lock) {
        return false;
    }
    MimeAppsList list(readAll(mimeAppsPath()));
    QSettings backup(backupPath(), QSettings::IniFormat);
    // A default the user chose since is theirs: only our own line is given back.
    if (list.firstDefaultFor(mimeType) == entryName()) {
        list.setDefault(mimeType, backup.value(mimeType).toString());
        if (!writeMimeApps(list.text())) {
            qWarning().noquote() << "DesktopRegistration: cannot write" << mimeAppsPath();
            return false;
        }
    }
    backup.remove(mimeType);
    backup.sync();
    return removeEntryWhenUnused();
}

bool DesktopRegistration::removeEntryWhenUnused() const
{
    const MimeAppsList list(readAll(mimeAppsPath()));
    for (const QString& type : handledTypes()) {
        if (list.firstDefaultFor(type) == entryName()) {
            return true;
        }
    }
    bool removed = removeIfPresent(entryPath());
    for (const QString& path : iconPaths()) {
        removed = removeIfPresent(path) && removed;
    }
    return removed;
}

bool DesktopRegistration::isDefault(const QString& mimeType) const
{
    return MimeAppsList(readAll(mimeAppsPath())).firstDefaultFor(mimeType) == entryName() &&
           readAll(entryPath()) == applicationEntry().toUtf8();
}

bool DesktopRegistration::setAutostart(bool enable)
{
    const bool done = enable ? writeIfChanged(autostartPath(), autostartEntry().toUtf8())
                             : removeIfPresent(autostartPath());
    if (!done) {
        qWarning().noquote() << "DesktopRegistration: cannot change" << autostartPath();
    }
    return done;
}

bool DesktopRegistration::isAutostartEnabled() const
{
    return QFileInfo(autostartPath()).isFile();
}

} // namespace platform
