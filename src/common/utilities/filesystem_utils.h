#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Where the program keeps its settings and files, and the file operations the subsystems share.
namespace utilities {

// An entry named "portable" beside the executable keeps settings and data there. Decided once.
bool isPortableMode();

// The data folder, or its sub-folder `subFolder`, created on demand; ends in a separator.
QString dataDirectory(const QString& subFolder = QString());

// Whether the data folder (and, when it is reached through a link, the link) belongs to this
// user. Another user's must not be used: that user could replace the download list in it. False
// also when it does not exist.
bool isDataDirectoryOwnedByUser();

// The user's download location, or "downloads" beside the executable in portable mode.
QString defaultDownloadsDirectory();

// The configured download folder ("VideoFolder") normalised, ending in a separator.
QString downloadFolder();

// Makes `path` a file only its owner may read and write: creates it empty (and its folder) when
// missing, takes group and other access away otherwise. False when neither could be done.
bool restrictFileToUser(const QString& path);

// Deletes a file, retrying once; true when the file is gone.
bool DeleteFileWithWaiting(const QString& path);

// Removes a downloaded file or folder, to the trash or for good as "DeleteToRecycleBin" says.
// Refuses (returns false, touches nothing) a relative path, or one that does not lie strictly
// inside `containingFolder`: names from the network decide `path`, the caller decides the folder.
bool deleteFileOrMoveToTrash(const QString& path, const QString& containingFolder);

// Removes a file the program recorded by its full path when it created it, wherever it lies, to
// the trash or for good as "DeleteToRecycleBin" says. Refuses a relative or uncleaned path and a
// folder: the downloader records neither.
bool deleteRecordedFileOrMoveToTrash(const QString& filePath);

// A file or folder a removal was asked to take and left where it was, and why.
struct KeptFile
{
    enum Reason
    {
        NotMoved,      // the trash did not take it
        NotAFile,      // a folder under the name of the download's single file
        OutsideFolder, // it does not lie inside the download's folder
    };
    QString path;
    Reason reason;

    bool operator==(const KeptFile& other) const
    {
        return path == other.path && reason == other.reason;
    }
};

// "<path>: <why>", one line of the notice that names the files a removal kept.
QString keptFileLine(const QString& path, const QString& reason);
QString keptFileLine(const KeptFile& kept);

// Moves the files of one download (`files`, absolute, inside `content`, the download's single file
// or top folder, which lies inside `containingFolder`) to the trash. The top folder goes whole
// when it holds nothing but them; otherwise each file goes alone, whatever else is in the folder
// stays, and the folders the files leave empty are removed. Returns what was there of the
// download and stayed: the files the trash did not take, or the content itself when it was
// refused; empty when all went, and when none of the download's files was there.
QList<KeptFile> moveFilesToTrash(const QString& content, const QStringList& files,
                                 const QString& containingFolder);

// Shows a file selected in the file manager, a folder opened, or `fallbackFolder` when nothing
// exists at `path`. `notShown` hears of a folder no program could show (it may come later).
void showInExplorer(const QString& path, const QString& fallbackFolder,
                    const std::function<void(const QString& folder)>& notShown = {});

// Opens a file with its desktop handler, asking first when it is executable.
void openFileWithWarning(const QString& path);

// The file-name part of a path, or the path itself when it has none (it ends in a separator).
QString fileNameOfPath(const QString& path);

// Whether `path` lies inside `folder` (both absolute; links in the parent folders resolved).
bool isPathInsideFolder(const QString& path, const QString& folder);

} // namespace utilities
