/*
 * Reads and writes the stored download list as XML. load tries the list first, then its dash
 * backups, newest first. The first copy that reads completely wins: newer copies that failed are
 * moved aside under timestamped names, and older backups are deleted. When no copy reads, the copy
 * whose salvage yields the most leading complete items supplies the result. save writes a 0600
 * file through FileBackupGuard, syncs the file and its folder, and commits the guard only after
 * all of that succeeded.
 */
#include "downloads/modelstatefile.h"

#include "common/utilities/customutf8codec.h"
#include "common/utilities/modeldeserializer.h"
#include "common/utilities/modelserializer.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/filebackupguard.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kModelElement = QStringLiteral("model");

const int kMaxKeptCopies = 5;

// `truncated` tells a copy that is well formed as far as it goes but ends early: what a write
// cut short leaves, as opposed to a file damaged in some other way.
bool readCompletely(const QString& path, StoredModelState& into, bool* truncated = nullptr)
{
    if (truncated) {
        *truncated = false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QXmlStreamReader reader(&file);
    // A parse that succeeds but yields no root item still counts as unreadable.
    if (reader.readNextStartElement() && utilities::deserializeModel(&reader, &into, QString()) &&
        into.rootItem()) {
        return true;
    }
    // Reading on to the end lets the reader's error tell a file that stops early apart from one
    // broken in some other way.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    if (truncated) {
        *truncated = reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
    }
    return false;
}

// Only the newest few unreadable copies are kept: repeated damage must not fill the disk. The
// names tell their order: "<name>.corrupt-<time>" then "-2", "-3", ... within the same second.
void pruneKeptCopies(const QString& path, const QString& newest)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".corrupt-");
    QStringList kept =
        info.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    const auto order = [&prefix](const QString& name) {
        const QString stamp = name.mid(prefix.size());
        // For a stamp yyyyMMdd-hhmmss-3, searching from index 9 skips the date's dash and finds
        // the one at 15, giving (yyyyMMdd-hhmmss, 3). A stamp without a suffix gets 1, so it ranks
        // below -2 of the same second.
        const int dash = stamp.indexOf(QLatin1Char('-'), 9); // after "yyyyMMdd-"
        return std::make_pair(stamp.left(dash < 0 ? stamp.size() : dash),
                              dash < 0 ? 1 : stamp.mid(dash + 1).toInt());
    };
    std::sort(kept.begin(), kept.end(),
              [&order](const QString& a, const QString& b) { return order(a) > order(b); });
    kept.removeOne(QFileInfo(newest).fileName());
    // The copy just made has been taken out of the list, so starting at index 4 leaves four older
    // copies beside it, five in all.
    for (int i = kMaxKeptCopies - 1; i < kept.size(); ++i) {
        QFile::remove(info.dir().filePath(kept[i]));
    }
}

// The downloads of a copy that does not read as a whole: every complete item up to the first
// broken one; items of an unknown class are skipped.
std::unique_ptr<TreeItem> salvage(const QString& path, QString& sessionState)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement()) {
        return nullptr;
    }
    sessionState = reader.attributes().value(QLatin1String("torrentSessionState")).toString();
    auto root = std::make_unique<TreeItem>();
    // Only the children of the first rootItem element are read; other top-level elements are
    // skipped.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("rootItem")) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("childItems") ||
                reader.attributes().value(QLatin1String("className")) !=
                    QLatin1String("TreeItem")) {
                reader.skipCurrentElement();
                continue;
            }
            auto item = std::make_unique<TreeItem>();
            // A broken item ends the salvage: the items appended before it are kept, and it and
            // all later items are dropped.
            if (!utilities::deserializeModel(&reader, item.get(), QString())) {
                break;
            }
            root->appendChild(item.release());
        }
        break;
    }
    QObjectList children = root->childItems();
    root->setChildItems(children); // sets the parent links
    return root;
}

QString keepAside(const QString& path)
{
    // For example, list.xml becomes list.xml.corrupt-yyyyMMdd-hhmmss, with -2, -3 and so on
    // appended when a copy from that second already exists.
    const QString base =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = base + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::rename(path, target)) {
        qWarning() << "ModelStateFile: could not move the unreadable file" << path << "aside";
        return QString();
    }
    qWarning() << "ModelStateFile: the unreadable file" << path << "was kept as" << target;
    pruneKeptCopies(path, target);
    return target;
}

void syncFolder(const QString& folder)
{
    // Syncing the folder makes the directory entries for the rename and the new file durable; a
    // folder that cannot be opened is skipped without notice.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString ModelStateFile::fileName()
{
    return QStringLiteral("modelState.xml");
}

QStringList ModelStateFile::backups(const QString& path)
{
    const QFileInfo info(path);
    // Matches the file name followed only by dashes, such as modelState.xml- or modelState.xml--,
    // and never the .corrupt- copies.
    const QRegularExpression pattern(
        QLatin1Char('^') + QRegularExpression::escape(info.fileName()) + QStringLiteral("-+$"));
    QStringList result;
    const QStringList names = info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (pattern.match(name).hasMatch()) {
            result << info.dir().filePath(name);
        }
    }
    // All names share the prefix, so length counts dashes; a backup gets more dashes only when the
    // shorter names were already taken, so more dashes ranks as newer.
    std::sort(result.begin(), result.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return result;
}

ModelStateFile::LoadResult ModelStateFile::load(const QString& path)
{
    LoadResult result;
    QStringList candidates;
    if (QFileInfo::exists(path)) {
        candidates << path;
    }
    candidates << backups(path);
    if (candidates.isEmpty()) {
        return result;
    }

    bool listTruncated = false;
    for (int i = 0; i < candidates.size(); ++i) {
        StoredModelState state;
        bool truncated = false;
        if (!readCompletely(candidates[i], state, &truncated)) {
            qWarning() << "ModelStateFile::load: cannot read" << candidates[i];
            if (candidates[i] == path) {
                listTruncated = truncated;
            }
            continue;
        }
        result.root.reset(state.takeRootItem());
        result.torrentSessionState = state.torrentSessionState();
        result.complete = true;
        result.recoveredItems = result.root->childCount();
        result.readFrom = candidates[i];
        // A list cut short beside a complete backup is this program's own unfinished save: the
        // backup is what it was replacing, so nothing is lost by removing it.
        int firstKept = 0;
        // The list is dropped only when it exists, was cut short rather than damaged otherwise,
        // and is no older than the backup that read.
        if (candidates[0] == path && i > 0 && listTruncated &&
            QFileInfo(path).lastModified() >= QFileInfo(candidates[i]).lastModified()) {
            qDebug() << "ModelStateFile::load: removing the unfinished save" << path;
            QFile::remove(path);
            firstKept = 1;
        }
        // Other newer copies that did not read are kept; older backups are superseded.
        for (int j = firstKept; j < i; ++j) {
            // A copy that cannot be renamed aside stays where it is and is not reported in
            // keptAside.
            const QString kept = keepAside(candidates[j]);
            if (!kept.isEmpty()) {
                result.keptAside << kept;
            }
        }
        // A backup that read takes the list's name when that name is free; if the rename fails,
        // readFrom keeps the backup's path.
        if (candidates[i] != path && !QFileInfo::exists(path) &&
            QFile::rename(candidates[i], path)) {
            result.readFrom = path;
        }
        for (int j = i + 1; j < candidates.size(); ++j) {
            QFile::remove(candidates[j]);
        }
        return result;
    }

    // Nothing read as a whole: keep the most that can be read, and every copy.
    for (const QString& candidate : qAsConst(candidates)) {
        QString sessionState;
        std::unique_ptr<TreeItem> root = salvage(candidate, sessionState);
        // Ties keep the earlier candidate, so the list wins over a backup with the same count; a
        // copy whose first element cannot be read gives null and is ignored.
        if (root && (!result.root || root->childCount() > result.root->childCount())) {
            result.root = std::move(root);
            result.torrentSessionState = sessionState;
            result.readFrom = candidate;
        }
    }
    result.damaged = true;
    result.recoveredItems = result.root ? result.root->childCount() : 0;
    // Every copy, including the one salvaged from, is moved aside, which leaves the list's name
    // free.
    for (const QString& candidate : qAsConst(candidates)) {
        const QString kept = keepAside(candidate);
        if (!kept.isEmpty()) {
            result.keptAside << kept;
        }
    }
    return result;
}

bool ModelStateFile::save(QObject* model, const QString& path)
{
    const QString failure = QStringLiteral("Could not save model data to the file: ") + path;
    // The guard renames the old list first; if a file exists but cannot be renamed, nothing is
    // written, so the old list is never overwritten.
    FileBackupGuard guard(path);
    if (!guard.noFile() && !guard.hasBackup()) {
        qWarning().noquote() << failure;
        return false;
    }
    // The list is the user's own data: readable by the user alone.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    QFile file;
    // O_NOFOLLOW refuses a symbolic link at the path, and fchmod sets exactly 0600 whatever the
    // umask made of the open mode.
    if (fd < 0 || ::fchmod(fd, 0600) != 0 ||
        !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        qWarning().noquote() << failure;
        return false;
    }
    bool ok;
    {
        QXmlStreamWriter writer(&file);
        writer.setCodec(utilities::CustomUtf8Codec::instance());
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        ok = utilities::serializeModel(
            &writer, model, kModelElement,
            QString::fromLatin1(DownloadCollectionModel::staticMetaObject.className()));
        writer.writeEndDocument();
        ok = ok && !writer.hasError();
    }
    // fsync puts the bytes on disk before the guard may delete the backup.
    ok = ok && file.flush() && ::fsync(file.handle()) == 0;
    const QString error = file.errorString();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        qWarning().noquote() << failure << "(" << error << ")";
        // With a backup in place, the guard's destructor deletes this partial file and restores
        // the old list; without one, the partial file is removed here.
        if (guard.noFile()) {
            QFile::remove(path); // nothing to put back: leave no half-written list behind
        }
        return false;
    }
    syncFolder(QFileInfo(path).absolutePath());
    // Committing only after both syncs means the backup is deleted only once the new list is
    // durable.
    guard.commit();
    return true;
}
