/*
 * Builds test torrents from random content with libtorrent and provides the peers and probes that
 * exchange them over loopback: a second libtorrent session, a transmission-cli seeder, port checks
 * and an opentracker scrape. makeTorrent writes the files, hashes them and keeps the parsed
 * torrent_info in the returned MadeTorrent, which the seeding, fetching and comparing helpers then
 * read. Content paths are always contentParent plus the relative names in files.
 */
#include "torrentfixture.h"

#include "support/externalserver.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_params.hpp>

namespace dravik_test {

void loopbackOnly(lt::settings_pack& pack)
{
    // Port 0 lets the system pick a free port; listen_port() reports the one chosen.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    // uTP is off both ways so every peer connection is TCP.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
}

void installLoopbackSession()
{
    // Only registers the function; it takes effect when TorrentManager builds its session.
    TorrentManager::setSessionSettingsOverride(&loopbackOnly);
}

QString MadeTorrent::hex() const
{
    return infoHashToHex(torrentInfoHash(info->info_hashes()));
}

qint64 MadeTorrent::payload() const
{
    qint64 total = 0;
    const lt::file_storage& storage = info->files();
    // Hybrid torrents insert pad files to align files to pieces; they are skipped. Example: files
    // of 10000 and 5000 bytes with 16 KiB pieces get a 6384-byte pad after the first, and the
    // payload is 15000.
    for (const lt::file_index_t index : storage.file_range()) {
        if (!storage.pad_file_at(index)) {
            total += storage.file_size(index);
        }
    }
    return total;
}

QString MadeTorrent::magnet() const
{
    return QStringLiteral("magnet:?xt=urn:btih:") + hex() + QStringLiteral("&dn=") + name;
}

namespace {

void writeRandom(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // One buffer of at most 1 MiB is reused; 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB.
    QByteArray chunk(int(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
    while (size > 0) {
        const int n = int(std::min<qint64>(size, chunk.size()));
        // Refilled with fresh random words each round, so the chunks differ.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                              chunk.size() / 4);
        file.write(chunk.constData(), n);
        size -= n;
    }
}

} // namespace

MadeTorrent makeTorrent(const QString& folder, const QString& name,
                        const QList<QPair<QString, qint64>>& files, bool v1Only, qint64 singleSize,
                        const QString& tracker)
{
    MadeTorrent made;
    made.name = name;
    made.contentParent = folder;
    QDir().mkpath(folder);
    // An empty list makes a single-file torrent named `name`; otherwise `name` is the top folder.
    if (files.isEmpty()) {
        writeRandom(folder + QLatin1Char('/') + name, singleSize);
        made.files << name;
    } else {
        for (const auto& file : files) {
            writeRandom(folder + QLatin1Char('/') + name + QLatin1Char('/') + file.first,
                        file.second);
            made.files << name + QLatin1Char('/') + file.first;
        }
    }
    lt::file_storage storage;
    // add_files scans the content just written, so the torrent's file order is libtorrent's,
    // whatever the order in `files`.
    lt::add_files(storage, (folder + QLatin1Char('/') + name).toStdString());
    // 16 KiB pieces; default flags build a hybrid v1+v2 torrent.
    lt::create_torrent creator(storage, 16384,
                               v1Only ? lt::create_torrent::v1_only : lt::create_flags_t{});
    if (!tracker.isEmpty()) {
        creator.add_tracker(tracker.toStdString());
    }
    // Hashes are read from under `folder`, the parent of `name`, which is also contentParent.
    lt::set_piece_hashes(creator, folder.toStdString());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    made.torrentPath = folder + QLatin1Char('/') + name + QStringLiteral(".torrent");
    QFile out(made.torrentPath);
    out.open(QIODevice::WriteOnly);
    out.write(bytes.data(), qint64(bytes.size()));
    out.close();
    // Parses the exact bytes written, so `info` matches the file on disk.
    made.info = std::make_shared<lt::torrent_info>(bytes.data(), int(bytes.size()));
    return made;
}

// Compares whole files; a file missing on either side counts as different, and an empty list gives
// true.
bool sameContent(const MadeTorrent& torrent, const QString& otherParent)
{
    for (const QString& file : torrent.files) {
        QFile a(torrent.contentParent + QLatin1Char('/') + file);
        QFile b(otherParent + QLatin1Char('/') + file);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) ||
            a.readAll() != b.readAll()) {
            return false;
        }
    }
    return true;
}

SeedPeer::SeedPeer()
{
    lt::settings_pack pack;
    loopbackOnly(pack);
    // The session posts no alerts.
    pack.set_int(lt::settings_pack::alert_mask, 0);
    m_session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
}

SeedPeer::~SeedPeer() = default;

lt::torrent_handle SeedPeer::seed(const MadeTorrent& torrent)
{
    lt::add_torrent_params params;
    params.ti = torrent.info;
    params.save_path = torrent.contentParent.toStdString();
    // Replacing the default flags with seed_mode trusts the files as complete without checking
    // them.
    params.flags = lt::torrent_flags::seed_mode;
    return m_session->add_torrent(std::move(params));
}

lt::torrent_handle SeedPeer::fetch(const MadeTorrent& torrent, const QString& folder)
{
    lt::add_torrent_params params;
    params.ti = torrent.info;
    params.save_path = folder.toStdString();
    // Clearing the default flags starts the torrent active and outside the automatic queue.
    params.flags = {};
    return m_session->add_torrent(std::move(params));
}

void SeedPeer::limitUpload(int bytesPerSecond)
{
    limit(lt::settings_pack::upload_rate_limit, bytesPerSecond);
}

void SeedPeer::limitDownload(int bytesPerSecond)
{
    limit(lt::settings_pack::download_rate_limit, bytesPerSecond);
}

void SeedPeer::limit(int setting, int bytesPerSecond)
{
    // Puts every IPv4 address in the global peer class, which the rate limits apply to; loopback
    // peers would otherwise stay in the local class.
    lt::ip_filter everyone;
    everyone.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                      1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    m_session->set_peer_class_filter(everyone);
    lt::settings_pack pack;
    pack.set_int(setting, bytesPerSecond);
    // Only this one setting changes; the session keeps all others.
    m_session->apply_settings(std::move(pack));
}

int SeedPeer::port() const
{
    return m_session->listen_port();
}

QString withTracker(const MadeTorrent& made, const QString& announce)
{
    QFile in(made.torrentPath);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    lt::error_code ec;
    // The whole file is copied into an entry and only the top-level announce key is overwritten;
    // the info dictionary is reencoded unchanged, so the info-hash stays.
    const lt::bdecode_node node = lt::bdecode({bytes.constData(), bytes.size()}, ec);
    lt::entry torrent;
    torrent = node;
    torrent["announce"] = announce.toStdString();
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), torrent);
    // Written beside the original, e.g. a.torrent becomes a.torrent.tracked.torrent.
    const QString path = made.torrentPath + QStringLiteral(".tracked.torrent");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(out.data(), qint64(out.size()));
    return path;
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the listener closes when probe goes out of scope on return,
    // leaving the port unused.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool accepting(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Refused or not connected within 200 ms counts as not accepting.
    return socket.waitForConnected(200);
}

int trackedPeers(const OpenTracker& tracker, const MadeTorrent& made)
{
    const lt::sha1_hash hash = made.v1();
    const QByteArray raw(hash.data(), int(hash.size()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, tracker.port());
    if (!socket.waitForConnected(1000)) {
        return 0;
    }
    // The raw 20-byte v1 hash is percent-encoded; HTTP/1.0 makes the tracker close the connection
    // after its reply.
    socket.write("GET /scrape?info_hash=" + raw.toPercentEncoding() + " HTTP/1.0\r\n\r\n");
    // Reads until the server closes or a second passes without data; everything stays buffered for
    // readAll.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(1000)) {
    }
    const QByteArray reply = socket.readAll();
    // The bencoded body follows the first blank line after the headers.
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode({body.constData(), body.size()}, ec);
    if (ec || node.type() != lt::bdecode_node::dict_t) {
        return 0;
    }
    const lt::bdecode_node files = node.dict_find_dict("files");
    if (files.type() != lt::bdecode_node::dict_t) {
        return 0;
    }
    // Scrape results are keyed by the raw binary hash, not its hex form.
    const lt::bdecode_node entry = files.dict_find_dict({raw.constData(), size_t(raw.size())});
    if (entry.type() != lt::bdecode_node::dict_t) {
        return 0;
    }
    // Seeders plus leechers; a missing key counts as 0.
    return int(entry.dict_find_int_value("complete") + entry.dict_find_int_value("incomplete"));
}

TransmissionSeed::TransmissionSeed(const QString& home, const QString& folder,
                                   const QString& torrent, int kilobytesPerSecond)
    : port(freePort())
{
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    process.setProcessEnvironment(environment);
    // Standard output and error arrive as one stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("transmission-cli"),
                  {"-w", folder, "-p", QString::number(port), "-M", "-u",
                   QString::number(kilobytesPerSecond), "-g", home + "/config", torrent});
}

TransmissionSeed::~TransmissionSeed()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        // Five seconds for a clean exit, then the process is killed.
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

} // namespace dravik_test
