#include "common/download/detail/partialfilerecord.h"

#include "common/download/detail/filenaming.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>

namespace download {
namespace detail {
namespace {

constexpr qint64 kMaxRecordBytes = 16 * 1024;

// The name in the "file=" line of the record file at `recordPath`; empty when that is no record.
QString recordedName(const QString& recordPath)
{
    QFile file(recordPath);
    if (QFileInfo(recordPath).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray data = file.read(kMaxRecordBytes);
    if (!data.startsWith("file=")) {
        return QString();
    }
    const int end = data.indexOf('\n');
    return end < 0 ? QString() : QString::fromUtf8(data.mid(5, end - 5));
}

} // namespace

QString PartialFileRecord::originOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo).toString();
}

QByteArray PartialFileRecord::validatorOf(const QNetworkReply& reply)
{
    const QByteArray tag = reply.rawHeader("ETag").trimmed();
    // A weak tag may not be used in "If-Range".
    if (!tag.isEmpty() && !tag.startsWith("W/")) {
        return tag;
    }
    return reply.rawHeader("Last-Modified").trimmed();
}

QString PartialFileRecord::pathFor(const QString& filePath)
{
    const QFileInfo info(filePath);
    const QString name = fitFileNameLength(QLatin1Char('.') + info.fileName() + ".dravik");
    return pathInFolder(info.path(), name);
}

bool PartialFileRecord::read(const QString& filePath)
{
    QFile file(pathFor(filePath));
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray data = file.read(kMaxRecordBytes);
    QString name;
    PartialFileRecord found;
    for (const QByteArray& line : data.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "file") {
            name = QString::fromUtf8(value);
        } else if (key == "origin") {
            found.origin = QString::fromUtf8(value);
        } else if (key == "size") {
            found.size = qMax<qint64>(0, value.toLongLong());
        } else if (key == "validator") {
            found.validator = value;
        }
    }
    // A long name may share its record's name with another file.
    if (name != QFileInfo(filePath).fileName() || found.origin.isEmpty()) {
        return false;
    }
    *this = found;
    return true;
}

bool PartialFileRecord::placeIsFree(const QString& filePath)
{
    const QString path = pathFor(filePath);
    return !pathIsTaken(path) || recordedName(path) == QFileInfo(filePath).fileName();
}

bool PartialFileRecord::write(const QString& filePath) const
{
    if (!placeIsFree(filePath)) {
        qWarning() << "PartialFileRecord: another file has the record's name" << pathFor(filePath);
        return false;
    }
    // Written beside its place and renamed over it: a crash leaves the old record or the new one.
    // Not synced to disk, as QSaveFile would: that waits for whatever else the disk has to write,
    // a tenth of a second and more on a busy machine, and this runs on the GUI thread whenever a
    // download opens its file. Only a crash of the whole system may lose the record, and a file
    // without one is started anew under another name.
    const QString path = pathFor(filePath);
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        qWarning() << "PartialFileRecord: cannot write" << path;
        return false;
    }
    QByteArray data;
    data += "file=" + QFileInfo(filePath).fileName().toUtf8() + '\n';
    data += "origin=" + origin.toUtf8() + '\n';
    data += "size=" + QByteArray::number(size) + '\n';
    data += "validator=" + validator + '\n';
    const bool written = file.write(data) == data.size() && file.flush();
    file.setAutoRemove(!written);
    const QString writtenPath = file.fileName();
    file.close();
    if (!written || ::rename(QFile::encodeName(writtenPath).constData(),
                             QFile::encodeName(path).constData()) != 0) {
        QFile::remove(writtenPath);
        qWarning() << "PartialFileRecord: cannot write" << path;
        return false;
    }
    return true;
}

void PartialFileRecord::remove(const QString& filePath)
{
    const QString path = pathFor(filePath);
    if (pathIsTaken(path) && recordedName(path) == QFileInfo(filePath).fileName()) {
        QFile::remove(path);
    }
}

} // namespace detail
} // namespace download
