#include "common/platform/desktopintegration.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

DesktopIntegration* replacementInstance = nullptr;

} // namespace

void DesktopIntegration::showFileInFolder(const QString& filePath)
{
    // The file manager's own D-Bus service selects the file; without one, open its folder.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return;
        }
    }
    openFolder(QFileInfo(filePath).absolutePath());
}

void DesktopIntegration::openFolder(const QString& folderPath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath));
}

bool DesktopIntegration::openFile(const QString& filePath)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}

bool DesktopIntegration::moveToTrash(const QString& path)
{
    // Qt 5.15 falls back to a "files" folder under the working directory when the data folder is
    // missing, and still reports success: make sure the trash has a real home.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) {
        return false;
    }
    QString pathInTrash;
    if (!QFile::moveToTrash(path, &pathInTrash)) {
        return false;
    }
    return !pathInTrash.isEmpty() && QDir::isAbsolutePath(pathInTrash);
}

DesktopIntegration& DesktopIntegration::instance()
{
    static DesktopIntegration real;
    return replacementInstance ? *replacementInstance : real;
}

void DesktopIntegration::setInstance(DesktopIntegration* replacement)
{
    replacementInstance = replacement;
}

} // namespace platform
