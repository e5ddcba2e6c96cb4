/*
 * Works out where the program keeps its data and downloads, and removes downloaded files only
 * after checking that each path lies inside its folder. Paths are compared after cleaning and
 * after resolving links in their parent folders, so a name cannot lead out through ".." or a
 * linked folder. Single removals either delete or trash, as the DeleteToRecycleBin setting says.
 * moveFilesToTrash always uses the trash and gathers what stayed as KeptFile entries, which
 * keptFileLine turns into the lines of a notice. Permissions on the data folder and on private
 * files are set through POSIX calls.
 */
#include "common/utilities/filesystem_utils.h"

#include "common/platform/desktopintegration.h"
#include "common/utilities/assert.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace utilities {
namespace {

// Qt's internal separator on every platform; native separators appear only in the texts shown to
// the user.
const QChar kSeparator = QLatin1Char('/');

// The texts of the notice that names the files a removal kept.
const Tr::TranslatableText kKeptFileLine = {"MainWindow",
                                            QT_TRANSLATE_NOOP("MainWindow", "%1: %2")};
const Tr::TranslatableText kKeptFolder = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it is a folder, not the downloaded file")};
const Tr::TranslatableText kKeptNotTrashed = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it could not be moved to the trash")};
const Tr::TranslatableText kKeptOutside = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "it does not lie in the download's folder")};

// A trailing separator makes prefix tests exact: "/a/b/" is not a prefix of "/a/bc", whereas
// "/a/b" would be.
QString withTrailingSeparator(const QString& path)
{
    return path.endsWith(kSeparator) ? path : path + kSeparator;
}

// The folder as it really is on disk (links resolved) where it exists, else cleaned.
QString resolvedFolder(const QString& folder)
{
    // canonicalFilePath is empty when the path does not exist; cleanPath then still folds "." and
    // ".." without touching the disk.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

bool existsOrIsLink(const QFileInfo& item)
{
    // QFileInfo::exists follows links, so a dangling link reports false; isSymLink still catches
    // it so that it can be removed.
    return item.exists() || item.isSymLink();
}

bool moveToTrash(const QString& path)
{
    const QFileInfo item(path);
    if (!existsOrIsLink(item)) {
        return false;
    }
    // A failure is logged and returned as false, which lets moveFilesToTrash list the file as
    // kept.
    if (!platform::DesktopIntegration::instance().moveToTrash(item.absoluteFilePath())) {
        qDebug() << "utilities::moveToTrash"
                 << "moving to the trash failed:" << path;
        return false;
    }
    return true;
}

bool deleteOrMoveToTrash(const QString& path)
{
    if (!readSetting(Setting::DeleteToRecycleBin).toBool()) {
        // With the setting off, the file is removed for good, not trashed.
        return DeleteFileWithWaiting(path);
    }
    return moveToTrash(path);
}

// Whether everything under `folder` is one of `files` or a folder on the way to one of them.
bool folderHoldsOnly(const QString& folder, const QSet<QString>& files,
                     const QSet<QString>& folders)
{
    // Hidden and system entries are listed too, so a hidden file the download did not make keeps
    // the whole folder from being trashed at once.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir::cleanPath(it.next());
        const QFileInfo info = it.fileInfo();
        // A link, even one to a folder, is tested against the files, and the walk does not descend
        // into it because FollowSymlinks is not given.
        const bool known =
            info.isDir() && !info.isSymLink() ? folders.contains(entry) : files.contains(entry);
        if (!known) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isPortableMode()
{
    // A static local, so the marker is checked once per process; adding or removing it while
    // running changes nothing.
    static const bool portable = QFileInfo::exists(QCoreApplication::applicationDirPath() +
                                                   kSeparator + QStringLiteral("portable"));
    return portable;
}

QString dataDirectory(const QString& subFolder)
{
    QString path;
    if (isPortableMode()) {
        path = QCoreApplication::applicationDirPath();
    } else {
        const QStringList locations =
            QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
        path = locations.isEmpty() ? QString() : locations.first();
        if (path.isEmpty()) {
            // No home to derive the location from: keep the data beside the user's home folder.
            path = QDir::homePath() + QStringLiteral("/.") + QCoreApplication::organizationName();
        }
    }
    // In portable mode the data always goes into a sub-folder beside the executable, named after
    // the organisation (or its domain) when no sub-folder is given; otherwise an empty subFolder
    // gives the location itself. Example: portable, organisation "X", no subFolder gives
    // "<application folder>/X/".
    if (!subFolder.isEmpty() || isPortableMode()) {
        QString name = subFolder;
        if (name.isEmpty()) {
            name = QCoreApplication::organizationName();
        }
        if (name.isEmpty()) {
            name = QCoreApplication::organizationDomain();
        }
        path += kSeparator + name;
    }
    DRAVIK_ASSERT(!path.isEmpty());
    // Permissions are narrowed only when this call created the folder; an existing folder keeps
    // its mode, and parents made by mkpath keep the default one.
    if (!QFileInfo::exists(path) && QDir().mkpath(path) && !isPortableMode()) {
        // The list, the torrents and the log tell what the user downloads: a folder of the
        // user's own. A portable folder keeps what its owner gave it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return withTrailingSeparator(path);
}

bool isDataDirectoryOwnedByUser()
{
    // Without its trailing separator, or lstat would follow a link.
    const QByteArray name = QFile::encodeName(QDir::cleanPath(dataDirectory()));
    struct stat link;
    struct stat folder;
    // lstat describes the link itself when the folder is reached through one, and stat describes
    // the folder it leads to. Both must belong to the real user id, and the target must be a
    // directory. A missing path fails either call and gives false.
    return ::lstat(name.constData(), &link) == 0 && ::stat(name.constData(), &folder) == 0 &&
           S_ISDIR(folder.st_mode) && link.st_uid == ::getuid() && folder.st_uid == ::getuid();
}

QString defaultDownloadsDirectory()
{
    if (isPortableMode()) {
        return dataDirectory(QStringLiteral("downloads"));
    }
    const QStringList locations =
        QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    // With no platform location this is empty; downloadFolder then falls back to the home folder.
    return locations.isEmpty() ? QString() : locations.first();
}

QString downloadFolder()
{
    const QString configured = readSetting(Setting::VideoFolder).toString().trimmed();
    QString folder;
    if (configured.isEmpty()) {
        folder = defaultDownloadsDirectory();
        if (folder.isEmpty()) {
            folder = QDir::homePath(); // never the file-system root
        }
    } else {
        // Collapses runs of either slash into one: "C:\a//b\" becomes "C:/a/b", and later
        // "C:/a/b/". Splitting drops a leading separator, so the next step puts it back for an
        // absolute path.
        static const QRegularExpression slashes(QStringLiteral("[/\\\\]+"));
        folder = configured.split(slashes, Qt::SkipEmptyParts).join(kSeparator);
        if (configured.startsWith(kSeparator)) {
            folder.prepend(kSeparator);
        }
    }
    return withTrailingSeparator(folder);
}

bool restrictFileToUser(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) == 0) {
        // An existing entry must be a regular file, judged without following a link; when any
        // group or other bit is set, those bits are cleared and the owner's are kept. Example:
        // 0644 & 077 is 044, so the mode becomes 0644 & 0700 = 0600.
        return S_ISREG(info.st_mode) &&
               ((info.st_mode & 077) == 0 || ::chmod(name.constData(), info.st_mode & 0700) == 0);
    }
    // The folder is made first, then O_EXCL creates the file, so that a file or link appearing in
    // between makes open fail instead of being reused.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool DeleteFileWithWaiting(const QString& path)
{
    qDebug() << "utilities::DeleteFileWithWaiting"
             << " deleting file: " << path;
    // A path that is already gone counts as deleted.
    if (!QFile::exists(path) || QFile::remove(path)) {
        return true;
    }
    // One retry after yielding the thread; there is no timed wait.
    QThread::yieldCurrentThread();
    if (QFile::remove(path)) {
        return true;
    }
    qDebug() << "utilities::DeleteFileWithWaiting"
             << " failed with " << path;
    return false;
}

bool isPathInsideFolder(const QString& path, const QString& folder)
{
    // Relative paths are refused because their meaning depends on the working folder.
    if (path.isEmpty() || folder.isEmpty() || QDir::isRelativePath(path) ||
        QDir::isRelativePath(folder)) {
        return false;
    }
    // The item itself may be a link (removing it removes the link); its parents may not lead out.
    const QFileInfo item(QDir::cleanPath(path));
    // Only the parent is resolved and the last component stays as named, so a link inside the
    // folder is judged by where it lies, not where it points. Example: "/dl/a/../x" cleans to
    // "/dl/x", whose parent "/dl" gives "/dl/x".
    const QString resolvedPath =
        withTrailingSeparator(resolvedFolder(item.absolutePath())) + item.fileName();
    const QString root = withTrailingSeparator(resolvedFolder(folder));
    // The folder is not inside itself: a path equal to the root, or one with no file name such as
    // "/", is refused.
    return !item.fileName().isEmpty() && resolvedPath.startsWith(root) && resolvedPath != root;
}

bool deleteFileOrMoveToTrash(const QString& path, const QString& containingFolder)
{
    if (!isPathInsideFolder(path, containingFolder)) {
        qWarning() << "utilities::deleteFileOrMoveToTrash refused" << path << "outside of"
                   << containingFolder;
        return false;
    }
    return deleteOrMoveToTrash(path);
}

bool deleteRecordedFileOrMoveToTrash(const QString& filePath)
{
    const QFileInfo item(filePath);
    // The path must already be clean, so "/a/../b" is refused rather than reinterpreted; a link to
    // a folder passes, because removing it removes only the link.
    if (filePath.isEmpty() || QDir::isRelativePath(filePath) ||
        QDir::cleanPath(filePath) != filePath || (item.isDir() && !item.isSymLink())) {
        qWarning() << "utilities::deleteRecordedFileOrMoveToTrash refused" << filePath;
        return false;
    }
    return deleteOrMoveToTrash(filePath);
}

QString keptFileLine(const QString& path, const QString& reason)
{
    return kKeptFileLine.translate().arg(QDir::toNativeSeparators(path), reason);
}

QString keptFileLine(const KeptFile& kept)
{
    // Any reason other than NotAFile and OutsideFolder reads as "could not be moved to the trash".
    const Tr::TranslatableText& reason = kept.reason == KeptFile::NotAFile        ? kKeptFolder
                                         : kept.reason == KeptFile::OutsideFolder ? kKeptOutside
                                                                                  : kKeptNotTrashed;
    return keptFileLine(kept.path, reason.translate());
}

QList<KeptFile> moveFilesToTrash(const QString& content, const QStringList& files,
                                 const QString& containingFolder)
{
    const QString top = QDir::cleanPath(content);
    const QFileInfo topInfo(top);
    // Nothing at the content path: there is nothing to keep, so the list is empty.
    if (!existsOrIsLink(topInfo)) {
        return {};
    }
    // Content outside the folder is reported whole, and nothing is touched.
    if (!isPathInsideFolder(top, containingFolder)) {
        return {{top, KeptFile::OutsideFolder}};
    }
    // The download's files that are there, and the folders on their way up to the top folder.
    // A file whose folders lead out of the top folder through a link is not the download's.
    QSet<QString> own;
    QSet<QString> folders;
    for (const QString& file : files) {
        const QString path = QDir::cleanPath(file);
        // Files outside the top, or reached through a link that leads out of it, are neither
        // trashed nor reported.
        if (path != top && !isPathInsideFolder(path, top)) {
            continue;
        }
        if (existsOrIsLink(QFileInfo(path))) {
            own.insert(path);
        }
        // Collects every folder between the file and the top, excluding the top itself. For top
        // "/d/t" and file "/d/t/a/b/f" it adds "/d/t/a/b" and "/d/t/a".
        for (QString up = QFileInfo(path).path(); up.startsWith(top + kSeparator);
             up = QFileInfo(up).path()) {
            folders.insert(up);
        }
    }
    // The content is itself one of the files, which makes it a single-file download. A real folder
    // under that name is not the download, so it is reported and left where it is.
    if (own.contains(top)) {
        if (topInfo.isDir() && !topInfo.isSymLink()) {
            return {{top, KeptFile::NotAFile}};
        }
        if (moveToTrash(top)) {
            return {};
        }
        return {{top, KeptFile::NotMoved}};
    }
    if (own.isEmpty() || !topInfo.isDir() || topInfo.isSymLink()) {
        return {}; // nothing of the download there, or something else under its name
    }
    QStringList ownFiles = own.values();
    ownFiles.sort();
    QList<KeptFile> kept;
    // When only the download's files and folders are there, one trash move takes everything. If
    // that move fails, every own file is reported, in sorted order.
    if (folderHoldsOnly(top, own, folders)) {
        if (!moveToTrash(top)) {
            for (const QString& path : qAsConst(ownFiles)) {
                kept.append({path, KeptFile::NotMoved});
            }
        }
        return kept;
    }
    // Otherwise each file goes alone, and files that are not the download's stay where they are.
    for (const QString& path : qAsConst(ownFiles)) {
        if (!moveToTrash(path)) {
            kept.append({path, KeptFile::NotMoved});
        }
    }
    // Deepest first, so that a folder is empty once its sub-folders are gone; rmdir leaves a
    // folder that still holds anything.
    QStringList emptied = folders.values();
    emptied << top;
    // Sorting by length puts each sub-folder before its parent, since a child path is longer than
    // its parent's.
    std::sort(emptied.begin(), emptied.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : qAsConst(emptied)) {
        QDir().rmdir(folder);
    }
    return kept;
}

void showInExplorer(const QString& path, const QString& fallbackFolder,
                    const std::function<void(const QString& folder)>& notShown)
{
    auto& desktop = platform::DesktopIntegration::instance();
    const QFileInfo item(path);
    if (path.isEmpty() || !item.exists()) {
        // Nothing there: the fallback folder opens instead, made absolute against the working
        // folder.
        desktop.openFolder(QDir(fallbackFolder).absolutePath(), notShown);
    } else if (item.isDir()) {
        desktop.openFolder(item.absoluteFilePath(), notShown);
    } else {
        desktop.showFileInFolder(item.absoluteFilePath(), notShown);
    }
}

void openFileWithWarning(const QString& path)
{
    // Only the execute bit is checked here, not the content type.
    if (QFileInfo(path).isExecutable()) {
        // The name comes from the network: shown as it is, never as markup.
        QMessageBox box(
            QMessageBox::Question, QObject::tr("Possible Threat"),
            QObject::tr("Are you sure you want to start an executable file\n\"%1\"?").arg(path),
            QMessageBox::Yes | QMessageBox::No);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
    }
    platform::DesktopIntegration::instance().openFile(path);
}

QString fileNameOfPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Example: "/a/b/" has an empty file name, so "/a/b/" itself is returned.
    return name.isEmpty() ? path : name;
}

} // namespace utilities
