#include "common/platform/desktopintegration.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

// GIO's headers use "signals" as a name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace platform {
namespace {

DesktopIntegration* replacementInstance = nullptr;

} // namespace

void DesktopIntegration::showFileInFolder(const QString& filePath, const FolderNotShown& notShown)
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
    openFolder(QFileInfo(filePath).absolutePath(), notShown);
}

void DesktopIntegration::openFolder(const QString& folderPath, const FolderNotShown& notShown)
{
    const auto failed = [folderPath, notShown] {
        qDebug().noquote() << "DesktopIntegration: no program opened the folder" << folderPath;
        if (notShown) {
            notShown(folderPath);
        }
    };
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt hands the folder to xdg-open detached, and so never hears that xdg-open found nothing
    // to open folders with: it is run here and its exit code read. With some desktops the file
    // manager it starts runs under it until the user closes it; the process is then left to
    // end on its own, never ended with the program.
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QDir(folderPath).absolutePath()});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     [opener, failed](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || code != 0) {
                             failed();
                         }
                     });
    QObject::connect(opener, &QProcess::errorOccurred,
                     [opener, folderPath, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) {
                             return;
                         }
                         opener->deleteLater();
                         // No xdg-open: whatever else Qt finds.
                         if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath))) {
                             failed();
                         }
                     });
    opener->start();
#else
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath))) {
        failed();
    }
#endif
}

bool DesktopIntegration::openFile(const QString& filePath)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}

bool DesktopIntegration::moveToTrash(const QString& path)
{
    // GIO's trash keeps the freedesktop.org rules: the home trash for an item on the home's file
    // system, else the shared or the user's own trash at the top of the item's file system. It
    // refuses where neither can be used (a tmpfs among them), and never copies across file
    // systems: the item is renamed into place or stays where it was. Qt 5.15's trash copies
    // across them, and falls back to a "files" folder under the working folder, reporting
    // success.
    //
    // GIO resolves a relative home or data folder against the working folder: that is no trash.
    if (!g_path_is_absolute(g_get_home_dir()) || !g_path_is_absolute(g_get_user_data_dir())) {
        qWarning() << "DesktopIntegration: no trash, the home or data folder is relative";
        return false;
    }
    GFile* item = g_vfs_get_file_for_path(g_vfs_get_local(), QFile::encodeName(path).constData());
    GError* error = nullptr;
    const bool moved = g_file_trash(item, nullptr, &error);
    if (!moved) {
        qWarning().noquote() << "DesktopIntegration: the trash did not take" << path << "-"
                             << QString::fromUtf8(error->message);
        g_error_free(error);
    }
    g_object_unref(item);
    return moved;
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
