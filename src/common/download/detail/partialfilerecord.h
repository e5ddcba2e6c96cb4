#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;
class QUrl;

namespace download {
namespace detail {

// What the downloader knows of a file it created, kept beside the file in a small user-only
// hidden file (".NAME.dravik") so that it outlasts a pause, an exit, a failure or a crash. It goes
// when the file is deleted, or once the list that shows the download finished is stored.
// A file of the record's name that is no record of this file (a download of that name, say) is
// never replaced nor deleted.
// - `origin`: the link (without user info) of the download that created the file. Only that
//   download continues the file or deletes it; another one takes a new name.
// - `size`: the whole file's size as the server announced it when the file was started, 0 when
//   unknown. It stands in for a size the list lost.
// - `validator`: the entity tag (else the Last-Modified date) of that answer. A resume sends it
//   as "If-Range", so a file that changed on the server comes whole instead of being appended to
//   the old start.
struct PartialFileRecord
{
    QString origin;
    qint64 size = 0;
    QByteArray validator;

    // How a link is named in a record.
    static QString originOf(const QUrl& url);
    // The validator a reply offers for "If-Range": a strong entity tag, else Last-Modified.
    static QByteArray validatorOf(const QNetworkReply& reply);
    static QString pathFor(const QString& filePath);

    // False when `filePath` has no readable record of its own.
    bool read(const QString& filePath);
    // False also when the record's place is taken by another file.
    bool write(const QString& filePath) const;
    static void remove(const QString& filePath);
    // Whether a record of `filePath` could go to its place: it is free or holds such a record.
    static bool placeIsFree(const QString& filePath);
};

} // namespace detail
} // namespace download
