// Link kinds and magnet link helpers: no session needed.
#include "support/testmain.h"
#include "torrent/classifylink.h"
#include "torrent/magnetlink.h"
#include "torrent/torrentfiles.h"

class TestTorrentLinks : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void infoHash_data();
    void infoHash();
    void trackers_data();
    void trackers();
    void hybridHashPrefersV1();
};

void TestTorrentLinks::classify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("web address ending in .torrent") << "http://x.org/a.torrent" << 1;
    QTest::newRow("https") << "https://x.org/file" << 1;
    QTest::newRow("windows torrent path") << "C:\\dir\\file.torrent" << 2;
    QTest::newRow("capital extension is a local file") << "C:\\dir\\FILE.TORRENT" << 4;
    QTest::newRow("file URL of a torrent") << "file:///home/u/a.torrent" << 2;
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:abc" << 3;
    QTest::newRow("magnet in capitals") << "MAGNET:?xt=urn:btih:abc" << 0;
    QTest::newRow("unix path") << "/home/u/file.iso" << 4;
    QTest::newRow("home path") << "~/file.iso" << 4;
    QTest::newRow("torrent before a line break is no torrent") << "/x/a.torrent\n" << 4;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("plain words") << "hello" << 0;
}

void TestTorrentLinks::classify()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(classifyLink(text)), kind);
}

void TestTorrentLinks::infoHash_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("hash");
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QTest::newRow("hex") << "magnet:?xt=urn:btih:" + hex << hex;
    QTest::newRow("hex in capitals gives the file name's lower case")
        << "magnet:?xt=urn:btih:" + hex.toUpper() + "&dn=x" << hex;
    // The same 20 bytes in base32.
    QTest::newRow("base32") << "magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH" << hex;
    QTest::newRow("v2 only: truncated v2")
        << "magnet:?xt=urn:btmh:1220" + hex + "89abcdef0123456789abcdef" << hex;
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
    const QString head = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'a');
    QTest::newRow("in order, numbered too") << head + "&tr=http://a/&tr.1=http://b/&tr=http://c/"
                                            << QStringList{"http://a/", "http://b/", "http://c/"};
    QTest::newRow("right after the question mark")
        << "magnet:?tr=http://a/&xt=urn:btih:" + QString(40, 'a') << QStringList{"http://a/"};
    QTest::newRow("percent-encoded")
        << head + "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce%3Fk%3D1"
        << QStringList{"http://127.0.0.1:6969/announce?k=1"};
    QTest::newRow("UTF-8") << head + "&tr=udp%3A%2F%2Fh%C3%A9%3A1"
                           << QStringList{QStringLiteral("udp://hé:1")};
    QTest::newRow("a link without a hash has none") << "magnet:?tr=http://a/&dn=x" << QStringList{};
}

void TestTorrentLinks::trackers()
{
    QFETCH(QString, link);
    QFETCH(QStringList, urls);
    QStringList found;
    for (const lt::announce_entry& entry : magnetTrackers(link)) {
        found << QString::fromStdString(entry.url);
    }
    QCOMPARE(found, urls);
}

void TestTorrentLinks::hybridHashPrefersV1()
{
    lt::info_hash_t hashes;
    hashes.v1 = lt::sha1_hash("aaaaaaaaaaaaaaaaaaaa");
    hashes.v2 = lt::sha256_hash("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    QCOMPARE(torrentInfoHash(hashes), hashes.v1);
    hashes.v1.clear();
    QCOMPARE(torrentInfoHash(hashes), lt::sha1_hash("bbbbbbbbbbbbbbbbbbbb"));
    QCOMPARE(
        infoHashToHex(lt::sha1_hash(
            "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67")),
        QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
}

DRAVIK_TEST_MAIN(TestTorrentLinks)

#include "tst_torrentlinks.moc"
