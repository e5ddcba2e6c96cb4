#pragma once

#include <QString>
#include <QUrl>

namespace download {

// A user name and password written into a plain link ("http://user:pass@host/file") live in
// memory for this run only: the download list keeps the link without them, so they never reach
// its file, and the downloads of this run still use them. In a later run the server's request
// for credentials brings up the login prompt. GUI thread only.
class LinkCredentials
{
public:
    // `link` without its user info (unchanged when it has none, and for a path); the user info is
    // remembered for the link that is returned. A link QUrl cannot read (an '@' or a slash in
    // the password) loses the user info all the same. A magnet link loses its trackers' user
    // info, which is not remembered: this run's torrent session has the whole link.
    static QString strip(const QString& link);
    // `link` with the user info remembered for it in this run, else as it is.
    static QUrl withCredentials(const QString& link);
    // Forgets everything, as a new run would.
    static void forgetAll();
};

} // namespace download
