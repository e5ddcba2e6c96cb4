// Link kinds, magnet link helpers and the reading of torrent files: no session needed.
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/classifylink.h"
#include "torrent/magnetlink.h"
#include "torrent/torrentfilereader.h"
#include "torrent/torrentfiles.h"
#include "torrentfixture.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <sys/stat.h>

// Each check calls a free function and compares what it returns, so the class keeps no state
// between slots.
class TestTorrentLinks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot ending in _data with the slot of the same stem and runs that slot
    // once per row, with QFETCH reading the row's columns.
    void classify_data();
    void classify();
    void lowerCaseScheme_data();
    void lowerCaseScheme();
    void infoHash_data();
    void infoHash();
    void trackers_data();
    void trackers();
    void hybridHashPrefersV1();
    void refusedMagnets_data();
    void refusedMagnets();
    void refusedTorrentFiles_data();
    void refusedTorrentFiles();
    void bidiControlsLeaveFileNames();
};

void TestTorrentLinks::classify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    // Kinds are compared as plain ints. Here http and https addresses get 1 in any case of the
    // scheme, with or without a .torrent suffix.
    QTest::newRow("web address ending in .torrent") << "http://x.org/a.torrent" << 1;
    QTest::newRow("https") << "https://x.org/file" << 1;
    QTest::newRow("windows torrent path") << "C:\\dir\\file.torrent" << 2;
    // A .TORRENT suffix in capitals is not taken as a torrent path: it lands with the unix paths
    // on 4, not with the torrent paths on 2.
    QTest::newRow("capital extension is a local file") << "C:\\dir\\FILE.TORRENT" << 4;
    QTest::newRow("file URL of a torrent") << "file:///home/u/a.torrent" << 2;
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:abc" << 3;
    QTest::newRow("magnet in capitals") << "MAGNET:?xt=urn:btih:abc" << 3;
    QTest::newRow("web address in capitals") << "HTTP://x.org/file" << 1;
    QTest::newRow("https in mixed case") << "HtTpS://x.org/file" << 1;
    QTest::newRow("unix path") << "/home/u/file.iso" << 4;
    QTest::newRow("home path") << "~/file.iso" << 4;
    // The trailing newline means the text no longer ends in .torrent, so it is read as a plain
    // path.
    QTest::newRow("torrent before a line break is no torrent") << "/x/a.torrent\n" << 4;
    // Empty text, and words with neither a scheme nor a path shape, both come out as 0.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("plain words") << "hello" << 0;
}

void TestTorrentLinks::classify()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    // classifyLink's result is cast so it can be compared with the int column.
    QCOMPARE(int(classifyLink(text)), kind);
}

void TestTorrentLinks::lowerCaseScheme_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    // Only the scheme is lowered; the host and path keep their case.
    QTest::newRow("mixed case") << "HtTpS://Host/Path"
                                << "https://Host/Path";
    QTest::newRow("magnet") << "MAGNET:?xt=urn:btih:ABC"
                            << "magnet:?xt=urn:btih:ABC";
    // One letter before a colon and backslash must not be taken for a scheme. A colon inside a
    // path that starts with a slash is left alone too.
    QTest::newRow("a drive is no scheme") << "C:\\Dir\\a.torrent"
                                          << "C:\\Dir\\a.torrent";
    QTest::newRow("a path") << "/Home/a:b"
                            << "/Home/a:b";
}

void TestTorrentLinks::lowerCaseScheme()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(withLowerCaseScheme(link), expected);
}

void TestTorrentLinks::infoHash_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("hash");
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // Every expected result is 40 lowercase hex digits, whatever encoding the link uses for the
    // hash.
    QTest::newRow("hex") << "magnet:?xt=urn:btih:" + hex << hex;
    QTest::newRow("hex in capitals gives the file name's lower case")
        << "magnet:?xt=urn:btih:" + hex.toUpper() + "&dn=x" << hex;
    // The same 20 bytes in base32.
    QTest::newRow("base32") << "magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH" << hex;
    // The link carries 64 hex digits after the 1220 prefix. The expected value is their first 40,
    // the first 20 of 32 bytes, as torrentInfoHash does below for a v2-only torrent.
    QTest::newRow("v2 only: truncated v2")
        << "magnet:?xt=urn:btmh:1220" + hex + "89abcdef0123456789abcdef" << hex;
    QTest::newRow("scheme in capitals") << "MAGNET:?xt=urn:btih:" + hex << hex;
    // A magnet without xt and a link of another scheme both give an empty string.
    QTest::newRow("no hash") << "magnet:?dn=x"
                             << "";
    QTest::newRow("not a magnet") << "http://x/"
                                  << "";
}

void TestTorrentLinks::infoHash()
{
    QFETCH(QString, link);
    QFETCH(QString, hash);
    QCOMPARE(magnetInfoHash(link), hash);
}

void TestTorrentLinks::trackers_data()
{
    // The trackers the duplicate question offers are the ones the session would use.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("urls");
    // Forty 'a' characters form a well-formed hash, so only the tr parameters vary between rows.
    const QString head = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'a');
    // tr.1 counts as a tracker and keeps its place in the link, between the two plain tr entries.
    QTest::newRow("in order, numbered too") << head + "&tr=http://a/&tr.1=http://b/&tr=http://c/"
                                            << QStringList{"http://a/", "http://b/", "http://c/"};
    QTest::newRow("right after the question mark")
        << "magnet:?tr=http://a/&xt=urn:btih:" + QString(40, 'a') << QStringList{"http://a/"};
    // Percent escapes are decoded once, so the escaped query stays part of the tracker URL.
    QTest::newRow("percent-encoded")
        << head + "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce%3Fk%3D1"
        << QStringList{"http://127.0.0.1:6969/announce?k=1"};
    // Decoded bytes are read as UTF-8: %C3%A9 becomes the single character é.
    QTest::newRow("UTF-8") << head + "&tr=udp%3A%2F%2Fh%C3%A9%3A1"
                           << QStringList{QStringLiteral("udp://hé:1")};
    // The tr parameter is there, but a link with no hash still yields an empty list.
    QTest::newRow("a link without a hash has none") << "magnet:?tr=http://a/&dn=x" << QStringList{};
}

void TestTorrentLinks::trackers()
{
    QFETCH(QString, link);
    QFETCH(QStringList, urls);
    QStringList found;
    // magnetTrackers yields libtorrent announce entries; only their URLs are compared, in order.
    for (const lt::announce_entry& entry : magnetTrackers(link)) {
        found << QString::fromStdString(entry.url);
    }
    QCOMPARE(found, urls);
}

void TestTorrentLinks::hybridHashPrefersV1()
{
    lt::info_hash_t hashes;
    // Each hash is built from the raw bytes of its string, so v1 is twenty 'a' bytes and v2 is
    // thirty-two 'b' bytes.
    hashes.v1 = lt::sha1_hash("aaaaaaaaaaaaaaaaaaaa");
    hashes.v2 = lt::sha256_hash("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    // With both hashes set, the v1 hash is returned unchanged.
    QCOMPARE(torrentInfoHash(hashes), hashes.v1);
    hashes.v1.clear();
    // With v1 cleared, the result is v2 cut to its first 20 bytes, here twenty 'b' bytes.
    QCOMPARE(torrentInfoHash(hashes), lt::sha1_hash("bbbbbbbbbbbbbbbbbbbb"));
    // infoHashToHex is expected to write lowercase hex digits for the bytes, in byte order.
    QCOMPARE(
        infoHashToHex(lt::sha1_hash(
            "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67")),
        QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
}

void TestTorrentLinks::refusedMagnets_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("refusal");
    const QString head = QStringLiteral("magnet:?xt=urn:btih:");
    // Four characters and forty-two characters are both refused, with the same reason.
    QTest::newRow("hash too short") << head + "0123"
                                    << "not a valid magnet link: invalid info-hash";
    QTest::newRow("hash too long")
        << head + QString(42, 'a') << "not a valid magnet link: invalid info-hash";
    // libtorrent reads 40 characters that are no hexadecimal digits as a hash of zeros.
    QTest::newRow("not hexadecimal")
        << head + QString(40, 'z') << "not a valid magnet link: invalid info-hash";
    QTest::newRow("hash of zeros")
        << head + QString(40, '0') << "not a valid magnet link: invalid info-hash";
    // Without xt the reason is the missing info-hash message, even though a tracker is given.
    QTest::newRow("no hash") << "magnet:?dn=x&tr=http://127.0.0.1:9/a"
                             << "not a valid magnet link: missing info-hash from URI";
    // An empty refusal marks a row that must parse: the call returns true and the reason stays
    // empty.
    QTest::newRow("good, scheme in capitals") << "MAGNET:?xt=urn:btih:" + QString(40, 'a') << "";
}

void TestTorrentLinks::refusedMagnets()
{
    QFETCH(QString, link);
    QFETCH(QString, refusal);
    lt::add_torrent_params params;
    QString reason;
    // parseMagnetLink returns true exactly when no refusal is expected, and the reason it writes
    // must match.
    QCOMPARE(parseMagnetLink(link, params, &reason), refusal.isEmpty());
    QCOMPARE(reason, refusal);
}

void TestTorrentLinks::refusedTorrentFiles_data()
{
    // Each bad file with the exact reason it gives. The files are made here: a good torrent,
    // parts of it, and files that are no torrent at all.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal");
    // All bad files go into one folder under the test root, made before any row refers to it.
    const QString dir = dravik_test::TestEnvironment::root() + QStringLiteral("/bad/");
    QDir().mkpath(dir);
    const dravik_test::MadeTorrent good = dravik_test::makeTorrent(
        dravik_test::TestEnvironment::root() + QStringLiteral("/good"), "g.bin", {}, true, 40000);
    // The good torrent's bytes are the base for the truncated and oversized files, so they must
    // not be empty.
    const QByteArray bytes = dravik_test::readFile(good.torrentPath);
    QVERIFY(!bytes.isEmpty());
    // Writes content under dir and returns its path, or an empty path if writeFile reports
    // failure.
    const auto file = [&dir](const char* name, const QByteArray& content) {
        const QString path = dir + QLatin1String(name);
        return dravik_test::writeFile(path, content) ? path : QString();
    };
    // Bencode and structure errors carry this prefix; the file-system refusals further down do
    // not.
    const QString invalid = QStringLiteral("not a valid torrent file: ");
    // Keeping half the bytes cuts the file inside a bencoded value, so decoding runs off the end.
    QTest::newRow("truncated") << file("truncated.torrent", bytes.left(bytes.size() / 2))
                               << invalid + "unexpected end of file in bencoded string";
    QTest::newRow("garbage") << file("garbage.torrent", "<html>Not found</html>")
                             << invalid +
                                    "expected value (list, dict, int or string) in bencoded string";
    // "le" is a valid bencoded empty list. It is refused only because the top level must be a
    // dictionary.
    QTest::newRow("not a dictionary")
        << file("list.torrent", "le") << invalid + "torrent file is not a dictionary";
    // A well-formed dictionary with an announce key but no info key.
    QTest::newRow("no info") << file("noinfo.torrent", "d8:announce4:x/yze")
                             << invalid + "missing or invalid 'info' section in torrent file";
    // Every other key is present and valid, so the zero piece length is the only fault.
    QTest::newRow("piece length 0")
        << file("zero.torrent",
                "d4:infod6:lengthi10e4:name1:x12:piece lengthi0e6:pieces20:aaaaaaaaaaaaaaaaaaaaee")
        << invalid + "invalid or missing 'piece length' entry in torrent file";
    // The same info dictionary with a real piece length but no pieces key.
    QTest::newRow("no pieces") << file("nopieces.torrent",
                                       "d4:infod6:lengthi10e4:name1:x12:piece lengthi16384eee")
                               << invalid + "invalid or missing 'pieces' entry in torrent file";
    // An empty file gets its own reason, without the invalid-torrent prefix.
    QTest::newRow("empty") << file("empty.torrent", "") << "an empty file";
    QTest::newRow("missing") << dir + "missing.torrent"
                             << "no such file";
    // A directory named like a torrent file, so the name alone cannot decide the result.
    QDir().mkpath(dir + "folder.torrent");
    QTest::newRow("a folder") << dir + "folder.torrent"
                              << "a folder, not a torrent file";
    const QString fifo = dir + "fifo.torrent";
    // A named pipe. Its refusal is about the file type, and the device row below shares it.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("a FIFO") << fifo << "not a regular file (a pipe, a device or a socket)";
    QTest::newRow("a device") << "/dev/zero"
                              << "not a regular file (a pipe, a device or a socket)";
    // Sparse: no disk space is used.
    const QString large = file("large.torrent", bytes);
    // QFile::resize grows the file to one byte over kMaxTorrentFileBytes. That one byte is enough
    // for the size refusal.
    QVERIFY(QFile(large).resize(kMaxTorrentFileBytes + 1));
    QTest::newRow("too large") << large << "larger than 32.00 MB, the most a torrent file may take";
    // An empty refusal: the good torrent must be read and give its info.
    QTest::newRow("good") << good.torrentPath << "";
}

void TestTorrentLinks::refusedTorrentFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    const TorrentFileRead read = readTorrentFile(path);
    // readTorrentFile reports failure only through its refusal text, which must match exactly.
    QCOMPARE(read.refusal, refusal);
    // info is null exactly when a refusal is expected.
    QCOMPARE(!read.info, !refusal.isEmpty());
}

void TestTorrentLinks::bidiControlsLeaveFileNames()
{
    // libtorrent drops some of these itself (U+202E among them), but keeps the isolates.
    const QString name = QString::fromUtf8("\u2066gpj.exe6\u061C");
    const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
        dravik_test::TestEnvironment::root() + QStringLiteral("/bidi"), name,
        {{QString::fromUtf8("\u2067a\u200Fb.txt"), 100}, {QStringLiteral("c.txt"), 100}}, true);
    // The made torrent still has U+2066 in its first path, so any stripping seen below is done by
    // readTorrentFile.
    QVERIFY(QString::fromStdString(made.info->files().file_path(lt::file_index_t(0)))
                .contains(QChar(0x2066)));

    const TorrentFileRead read = readTorrentFile(made.torrentPath);
    QVERIFY2(read.info, qPrintable(read.refusal));
    QStringList paths;
    // Pad files are skipped, so only the two named files are compared.
    for (const lt::file_index_t index : read.info->files().file_range()) {
        if (!read.info->files().pad_file_at(index)) {
            paths << QString::fromStdString(read.info->files().file_path(index));
        }
    }
    // Sorting makes the comparison independent of the order the files are stored in.
    paths.sort();
    // Every control character is gone, and the rest of each name, folder included, is kept as it
    // was.
    QCOMPARE(paths, QStringList({"gpj.exe6/ab.txt", "gpj.exe6/c.txt"}));
    // Cleaning the names leaves the info hashes as the torrent file has them, so the torrent keeps
    // its identity.
    QCOMPARE(read.info->info_hashes(), made.info->info_hashes());
}

DRAVIK_TEST_MAIN(TestTorrentLinks)

#include "tst_torrentlinks.moc"
