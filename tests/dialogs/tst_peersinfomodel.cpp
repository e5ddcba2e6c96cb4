/*
 * Tests the model that turns libtorrent peer snapshots into a six-column text table, and the proxy
 * that sorts it. Most tests build the model from a default handle, feed it a hand-made snapshot
 * through updatePeersInfo, and read cell text, headers or the proxy's row order. The last test
 * starts a real seeder and leecher on loopback. There the model is built from a connected handle
 * and gets its first row at construction, and a removed torrent's handle must give an empty table.
 */
#include "dialogs/peersinfomodel.h"
#include "dialogs/peerssortfilterproxymodel.h"
#include "support/testmain.h"
#include "torrentfixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session_params.hpp>

namespace {

// Fills only the fields the columns read. The port is always 6881, so an address cell that shows
// no port proves the model drops it.
lt::peer_info peer(const char* client, const char* address, float progress, int up, int down)
{
    lt::peer_info info;
    info.client = client;
    info.ip = lt::tcp::endpoint(boost::asio::ip::make_address(address), 6881);
    info.progress = progress;
    info.up_speed = up;
    info.down_speed = down;
    return info;
}

// Copies the handle's current peers into a fresh vector. It serves both as a polling condition and
// as input for updatePeersInfo.
std::vector<lt::peer_info> peersOf(const lt::torrent_handle& handle)
{
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    return peers;
}

// The clients of the proxy's rows, top to bottom.
QStringList clients(const QAbstractItemModel& proxy)
{
    QStringList result;
    for (int row = 0; row < proxy.rowCount(); ++row) {
        // Reads the display text of each row in the proxy's sorted order, not the source model's
        // snapshot order.
        result << proxy.index(row, PeersInfoModel::ClientColumn).data().toString();
    }
    return result;
}

} // namespace

class TestPeersInfoModel : public QObject
{
    Q_OBJECT

private slots:
    // One row per column, all read from the single peer that cellTexts builds.
    void cellTexts_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("client up to its first NUL") << 0 << QString::fromUtf8("µTorrent 3.5");
        QTest::newRow("no country in libtorrent 2.0") << 1 << "";
        QTest::newRow("address without port") << 2 << "2001:db8::7";
        // A progress of 0.574 is 57.4 percent, and the cell shows it as 57% with no decimals.
        QTest::newRow("progress, no decimals") << 3 << "57%";
        // The peer's upload speed is 0 and its download speed is 1536 bytes a second: 1536 / 1024
        // = 1.5, shown with one decimal.
        QTest::newRow("zero speed shows nothing") << 4 << "";
        QTest::newRow("speed in KB/s") << 5 << "1.5 KB/s";
    }
    void cellTexts()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        lt::peer_info info = peer("", "2001:db8::7", 0.574f, 0, 1536);
        // The length-taking string constructor keeps the embedded NUL and the bytes after it, so
        // the model must cut the client name at the first NUL itself.
        info.client = std::string("\xc2\xb5Torrent 3.5\0junk", 17);
        // A default handle gives an empty model, so its rows come only from updatePeersInfo.
        PeersInfoModel model{lt::torrent_handle()};
        model.updatePeersInfo({info});
        QCOMPARE(model.index(0, column).data().toString(), text);
        // No column offers a tool tip.
        QVERIFY(!model.index(0, column).data(Qt::ToolTipRole).isValid());
    }

    void progressEndsAndTinySpeeds()
    {
        PeersInfoModel model{lt::torrent_handle()};
        // Both progress ends are covered: a finished peer shows 100% and a peer with nothing shows
        // 0%.
        model.updatePeersInfo(
            {peer("a", "10.0.0.1", 1.0f, 1, 0), peer("b", "10.0.0.2", 0.0f, 0, 0)});
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("100%"));
        QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("0%"));
        // One byte a second is above the cut-off and shows, rounded.
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("0.0 KB/s"));
    }

    void emptySnapshotKeepsHeaders()
    {
        PeersInfoModel model{lt::torrent_handle()};
        // The tester checks the model's signals and counts for consistency throughout the reset
        // that follows.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.updatePeersInfo({peer("a", "10.0.0.1", 0.5f, 1, 1)});
        // The spy is created after the first snapshot, so it counts only the reset caused by the
        // empty one.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.updatePeersInfo({});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 6);
        QStringList headers;
        for (int section = 0; section < 6; ++section) {
            headers << model.headerData(section, Qt::Horizontal).toString();
        }
        QCOMPARE(headers, QStringList({"Client name", "Country", "IP address", "Progress",
                                       "Speed up", "Speed down"}));
        // Rows have no vertical header text.
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        // With zero rows, asking for row 3 gives a default peer record with an empty client
        // instead of failing.
        QCOMPARE(model.peerAt(3).client, std::string());
    }

    void sortRules_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Rows in snapshot order: see sortRules().
        QTest::newRow("address: IPv6 first, then IPv4 from the highest")
            << 2 << int(Qt::AscendingOrder)
            << QStringList({"v6-high", "v6-low", "v4-high", "v4-mid", "v4-mid-2", "v4-low"});
        QTest::newRow("address descending")
            << 2 << int(Qt::DescendingOrder)
            << QStringList({"v4-low", "v4-mid", "v4-mid-2", "v4-high", "v6-low", "v6-high"});
        // The upload speeds are 900, 300, 300 and three zeros. The two 300s and the zeros stay in
        // snapshot order.
        QTest::newRow("upload: fastest first, zero last, ties keep their order")
            << 4 << int(Qt::AscendingOrder)
            << QStringList({"v4-mid", "v6-low", "v4-low", "v4-high", "v6-high", "v4-mid-2"});
        // The download speeds are 90, 50, 30, 20, 10 and 0, so ascending here also means fastest
        // first.
        QTest::newRow("download") << 5 << int(Qt::AscendingOrder)
                                  << QStringList({"v4-high", "v4-low", "v6-low", "v4-mid",
                                                  "v6-high", "v4-mid-2"});
        // Ascending progress puts the highest first: 0.90, 0.50, 0.30, 0.20, 0.10, 0.00.
        QTest::newRow("progress") << 3 << int(Qt::AscendingOrder)
                                  << QStringList({"v6-high", "v4-mid", "v4-low", "v6-low",
                                                  "v4-mid-2", "v4-high"});
        // The client names come out in falling byte order: "v6" before "v4", and "v4-mid-2" before
        // its own prefix "v4-mid".
        QTest::newRow("client by bytes")
            << 0 << int(Qt::AscendingOrder)
            << QStringList({"v6-low", "v6-high", "v4-mid-2", "v4-mid", "v4-low", "v4-high"});
        // Every country cell is empty, so the sort leaves the snapshot order untouched.
        QTest::newRow("country: all equal")
            << 1 << int(Qt::AscendingOrder)
            << QStringList({"v4-mid", "v6-low", "v4-high", "v6-high", "v4-low", "v4-mid-2"});
    }
    void sortRules()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        PeersInfoModel model{lt::torrent_handle()};
        model.updatePeersInfo({
            peer("v4-mid", "10.0.0.9", 0.50f, 900, 20),
            peer("v6-low", "2001:db8::1", 0.20f, 300, 30),
            peer("v4-high", "192.168.1.1", 0.00f, 0, 90),
            peer("v6-high", "2001:db8::ff", 0.90f, 0, 10),
            peer("v4-low", "9.255.255.255", 0.30f, 300, 50),
            peer("v4-mid-2", "10.0.0.9", 0.10f, 0, 0),
        });
        PeersSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        // The proxy sorts at once and, with dynamic sorting on, would keep re-sorting as the
        // source changes.
        proxy.sort(column, Qt::SortOrder(order));
        QCOMPARE(clients(proxy), expected);
    }

    void peersOfALoopbackSwarm()
    {
        QTemporaryDir dir;
        // The torrent holds two files, of 3 MiB and 1 MiB.
        const auto torrent = dravik_test::makeTorrent(
            dir.filePath("seed"), "swarm", {{"a.bin", 3 << 20}, {"b.bin", 1 << 20}}, false);
        dravik_test::SeedPeer seeder;
        // Slow enough that the peer is still connected when it is read: at loopback speed the
        // download can end, and with it the connection, before the first look.
        seeder.limitUpload(512 * 1024);
        seeder.seed(torrent);
        // The seeder's listen port is known only after it starts, so the test waits for a nonzero
        // port.
        QTRY_VERIFY(seeder.port() > 0);

        lt::settings_pack pack;
        dravik_test::loopbackOnly(pack);
        // With an empty alert mask the leecher session posts no alerts.
        pack.set_int(lt::settings_pack::alert_mask, 0);
        lt::session leecher(lt::session_params(std::move(pack)));
        lt::add_torrent_params params;
        params.ti = torrent.info;
        params.save_path = dir.filePath("leech").toStdString();
        const lt::torrent_handle handle = leecher.add_torrent(std::move(params));
        // The leecher dials the seeder's loopback port directly instead of finding peers through a
        // tracker.
        handle.connect_peer(lt::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                              std::uint16_t(seeder.port())));
        // A peer is listed once connected; its client is known once the handshake is done.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto peers = peersOf(handle);
                return !peers.empty() && !peers.front().client.empty();
            }(),
            20000);

        // No updatePeersInfo call comes before the row count is read, so the constructor itself
        // reads the handle's peers.
        PeersInfoModel model(handle);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, PeersInfoModel::AddressColumn).data().toString(),
                 QStringLiteral("127.0.0.1"));
        QVERIFY(model.index(0, PeersInfoModel::ClientColumn)
                    .data()
                    .toString()
                    .contains("libtorrent", Qt::CaseInsensitive));
        QVERIFY(model.index(0, PeersInfoModel::ProgressColumn).data().toString().endsWith('%'));

        // The seeder is complete: once its pieces are known it shows 100%.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // In this test the model changes only through updatePeersInfo, so each poll feeds
                // it a fresh snapshot before reading the progress.
                model.updatePeersInfo(peersOf(handle));
                return model.index(0, PeersInfoModel::ProgressColumn).data().toString() ==
                       QStringLiteral("100%");
            }(),
            20000);

        // A handle whose torrent is gone gives an empty table, not an exception.
        leecher.remove_torrent(handle);
        QTRY_VERIFY(!handle.is_valid());
        // Building the model from the now invalid handle gives zero rows.
        QCOMPARE(PeersInfoModel(handle).rowCount(), 0);
    }
};

DRAVIK_TEST_MAIN(TestPeersInfoModel)
#include "tst_peersinfomodel.moc"
