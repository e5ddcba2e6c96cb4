#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>

// Torrents made in the test and a second libtorrent session that seeds them, all on loopback.
namespace dravik_test {

class OpenTracker;

// Listen on 127.0.0.1 only; no DHT, local peer discovery, UPnP, NAT-PMP or bootstrap nodes. TCP
// only, which is what loopback transfers are fast with.
void loopbackOnly(lt::settings_pack& pack);

// Gives the program's next torrent session the loopback settings.
void installLoopbackSession();

struct MadeTorrent
{
    QString torrentPath;
    QString contentParent; // the folder that holds the content (file or top folder)
    QString name;
    QStringList files; // paths relative to contentParent
    std::shared_ptr<lt::torrent_info> info;

    lt::sha1_hash v1() const { return info->info_hashes().v1; }
    // Bytes of the files themselves, without pad files.
    qint64 payload() const;
    QString hex() const;
    QString magnet() const;
};

// Random content under `folder`/`name` (a single file when `files` is empty: `name` itself of
// `singleSize` bytes), and its torrent file beside it. Hybrid (v1+v2) unless `v1Only`.
MadeTorrent makeTorrent(const QString& folder, const QString& name,
                        const QList<QPair<QString, qint64>>& files, bool v1Only,
                        qint64 singleSize = 0, const QString& tracker = QString());

// Whether every file of the torrent is the same under both folders.
bool sameContent(const MadeTorrent& torrent, const QString& otherParent);

class SeedPeer
{
public:
    SeedPeer();
    ~SeedPeer();

    lt::torrent_handle seed(const MadeTorrent& torrent);
    // Downloads the torrent into `folder` from the peers it is pointed at, the other way round.
    lt::torrent_handle fetch(const MadeTorrent& torrent, const QString& folder);
    // Holds the session's upload or download to `bytesPerSecond`, loopback peers included
    // (libtorrent exempts local peers from rate limits otherwise).
    void limitUpload(int bytesPerSecond);
    void limitDownload(int bytesPerSecond);
    int port() const;
    lt::session& session() { return *m_session; }

private:
    void limit(int setting, int bytesPerSecond);

    std::unique_ptr<lt::session> m_session;
};

// The torrent file of `made` with `announce` as its only tracker; the info-hash stays the same.
QString withTracker(const MadeTorrent& made, const QString& announce);

// A port of 127.0.0.1 free right now.
quint16 freePort();
// Whether something takes connections on the port of 127.0.0.1.
bool accepting(quint16 port);
// The number of peers opentracker knows for the torrent, from its scrape page.
int trackedPeers(const OpenTracker& tracker, const MadeTorrent& made);

// transmission-cli seeding one torrent from `folder`, with its own HOME and an upload limit.
class TransmissionSeed
{
public:
    TransmissionSeed(const QString& home, const QString& folder, const QString& torrent,
                     int kilobytesPerSecond);
    ~TransmissionSeed();

    const quint16 port;
    QProcess process;
};

} // namespace dravik_test
