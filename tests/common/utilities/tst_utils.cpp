/*
 * Data-driven tests for utility functions: extracting links from dropped or pasted text,
 * formatting byte sizes and percentages, multi-argument placeholder substitution, port checks
 * against sockets held during the test, and finding the main window. Each function is checked in
 * its own pair of a _data table and a test slot, except for the slots that bind sockets or create
 * widgets. The port tests let the operating system pick a port by binding to port 0. They hold it
 * during the check in portHeld and release it before the check in freePort.
 */
#include "common/utilities/utils.h"
#include "support/testmain.h"

#include <QHostAddress>
#include <QMainWindow>
#include <QTcpServer>
#include <QUdpSocket>

#include <cmath>
#include <limits>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void parseLinks_data();
    void parseLinks();
    void formatSize_data();
    void formatSize();
    void formatPercent_data();
    void formatPercent();
    void multiArg_data();
    void multiArg();
    void multiArgWarnsAboutSurplusArguments();
    void checkPortOutOfBounds_data();
    void checkPortOutOfBounds();
    void portHeld_data();
    void portHeld();
    void freePort();
    void findMainWindow();
};

void TestUtils::parseLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");

    // Text splits on whitespace and double quotes; a scheme that lost its leading letters is
    // restored, and a plain word is ignored.
    QTest::newRow("lost letters, quoted path, plain word")
        << "ttp://example.com/a.torrent \"C:\\Downloads\\b.torrent\" word"
        << QStringList{"http://example.com/a.torrent", "C:\\Downloads\\b.torrent"};
    // "et:?" is completed to "magnet:?".
    QTest::newRow("magnet without its first letters")
        << "et:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
        << QStringList{"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"};
    QTest::newRow("upper-case scheme")
        << "HTTP://example.com/x" << QStringList{"http://example.com/x"};
    QTest::newRow("only the colon left")
        << "://example.com/x" << QStringList{"http://example.com/x"};
    QTest::newRow("p://") << "p://example.com/x" << QStringList{"http://example.com/x"};
    QTest::newRow("https, letters lost")
        << "ps://example.com" << QStringList{"https://example.com"};
    QTest::newRow("ftp") << "FTP://example.com/f" << QStringList{"ftp://example.com/f"};
    QTest::newRow("file") << "file:///home/u/a.torrent" << QStringList{"file:///home/u/a.torrent"};
    // An unknown scheme with content is kept unchanged.
    QTest::newRow("video scheme") << "vidcast://1abc" << QStringList{"vidcast://1abc"};
    QTest::newRow("local paths") << "/home/u/a.torrent ~/b.torrent d:/c.torrent e:\\d"
                                 << QStringList{"/home/u/a.torrent", "~/b.torrent", "d:/c.torrent",
                                                "e:\\d"};
    // Relative paths, "~user" without a slash and a two-letter prefix before ":/" are not taken as
    // paths, unlike the one-letter drives in the row above.
    QTest::newRow("not links") << "relative/path word ~user ab:/x" << QStringList{};
    // Results keep the input order, and duplicates are not removed.
    QTest::newRow("separators, order, duplicates")
        << "\"http://a.example/\"\n\t\"http://b.example/\"  http://a.example/"
        << QStringList{"http://a.example/", "http://b.example/", "http://a.example/"};
    // A scheme with nothing usable after it yields no link.
    QTest::newRow("bare schemes")
        << ":// :? http:// magnet:? t:? et:? HTTPS:// ttp://: ://:@ :?# vidcast://1"
        << QStringList{};
    // A link that has a scheme but does not parse as a URL is dropped.
    QTest::newRow("invalid link with a scheme") << "http://[::1" << QStringList{};
    QTest::newRow("empty") << " \n\t\"\" " << QStringList{};
}

void TestUtils::parseLinks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QCOMPARE(utilities::parseLinks(text), links);
}

void TestUtils::formatSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");

    // Sizes step by 1024 through B, kB, MB and GB, stop at GB, and show two decimals above bytes.
    QTest::newRow("0") << quint64(0) << "0 B";
    QTest::newRow("1023") << quint64(1023) << "1023 B";
    QTest::newRow("1024") << quint64(1024) << "1.00 kB";
    QTest::newRow("1536") << quint64(1536) << "1.50 kB";
    QTest::newRow("1 MiB") << quint64(1048576) << "1.00 MB";
    // 1048575 / 1024 = 1023.999..., so the unit is chosen before rounding, and this prints as
    // 1024.00 kB, not 1.00 MB.
    QTest::newRow("1 MiB - 1") << quint64(1048575) << "1024.00 kB";
    QTest::newRow("1 GiB") << quint64(1073741824) << "1.00 GB";
    // 6047313952768 / 2^30 = 5632, since there is no unit above GB.
    QTest::newRow("5.5 TiB") << quint64(6047313952768) << "5632.00 GB";
    // (2^64 - 1) / 2^30 is just under 2^34 = 17179869184 and rounds to it.
    QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "17179869184.00 GB";
}

void TestUtils::formatSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(utilities::formatSize(bytes), text);
}

void TestUtils::formatPercent_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("text");

    // Values are clamped to 0..100; NaN and negatives print as 0%, and the two limits print
    // without a decimal.
    QTest::newRow("0") << 0.0 << "0%";
    QTest::newRow("negative") << -5.0 << "0%";
    QTest::newRow("nan") << std::nan("") << "0%";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "0%";
    QTest::newRow("0.5") << 0.5 << "0.5%";
    QTest::newRow("50") << 50.0 << "50.0%";
    QTest::newRow("99.9") << 99.9 << "99.9%";
    // One decimal is cut off, not rounded: 99.99999 shows as 99.9%, never as 100.0%.
    QTest::newRow("99.95 does not round up") << 99.95 << "99.9%";
    QTest::newRow("just below 100") << 99.99999 << "99.9%";
    QTest::newRow("100") << 100.0 << "100%";
    QTest::newRow("above 100") << 150.0 << "100%";
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "100%";
}

void TestUtils::formatPercent()
{
    QFETCH(double, percent);
    QFETCH(QString, text);
    QCOMPARE(utilities::formatPercent(percent), text);
}

void TestUtils::multiArg_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    // Where QString::arg applies it must agree.
    QTest::addColumn<bool>("sameAsQt");

    // Arguments go to the placeholders in order of their numbers, lowest first, whatever numbers
    // are used; a placeholder left without an argument stays literal.
    QTest::newRow("reordered") << "%2 of %1" << QStringList{"a", "b"} << "b of a" << true;
    // With no placeholder at all, the arguments are appended to the pattern, which QString::arg
    // does not do.
    QTest::newRow("no placeholder") << "Done" << QStringList{"x"} << "Donex" << false;
    QTest::newRow("empty pattern") << "" << QStringList{"x", "y"} << "xy" << false;
    QTest::newRow("percent last") << "100%" << QStringList{"x"} << "100%x" << false;
    QTest::newRow("missing argument") << "%1 %3" << QStringList{"a"} << "a %3" << true;
    QTest::newRow("gap in numbers") << "%1 %3" << QStringList{"a", "b"} << "a b" << true;
    QTest::newRow("repeated") << "%1 %1 %2" << QStringList{"a", "b"} << "a a b" << true;
    QTest::newRow("L ignored") << "%L1 and %2" << QStringList{"a", "b"} << "a and b" << true;
    // Substituted text is not scanned again, so an argument holding "%2" stays literal.
    QTest::newRow("one pass") << "%1%2" << QStringList{"%2", "x"} << "%2x" << true;
    // Numbers above 999, including ones too long for any integer, are not placeholders and stay
    // literal.
    QTest::newRow("above 999") << "%1000 %1 %2" << QStringList{"a", "b"} << "%1000 a b" << true;
    QTest::newRow("leading zero") << "%01 %2" << QStringList{"a", "b"} << "a b" << true;
    QTest::newRow("zero") << "%0 %1" << QStringList{"a", "b"} << "a b" << true;
    QTest::newRow("double percent") << "%%1 %2" << QStringList{"a", "b"} << "%a b" << true;
    QTest::newRow("percent L percent") << "%1 %L%2" << QStringList{"a", "b"} << "a %Lb" << true;
    QTest::newRow("long number") << "%99999999999999999999 %1 %2" << QStringList{"a", "b"}
                                 << "%99999999999999999999 a b" << true;
    // The percent sign left after the last placeholder is kept, and the surplus argument is
    // dropped.
    QTest::newRow("trailing percent") << "%1%" << QStringList{"a", "b"} << "a%" << false;
    QTest::newRow("three") << "%3%2%1" << QStringList{"a", "b", "c"} << "cba" << true;
}

void TestUtils::multiArg()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QFETCH(bool, sameAsQt);

    // multiArg takes a count and a contiguous array, so the list is copied into a QVector.
    const QVector<QString> argv(args.begin(), args.end());
    QCOMPARE(utilities::multiArg(pattern, argv.size(), argv.constData()), expected);
    if (sameAsQt) {
        QString qt;
        // QString::arg has overloads only for fixed counts of strings; the table uses one to
        // three.
        switch (args.size()) {
        case 1:
            qt = pattern.arg(args[0]);
            break;
        case 2:
            qt = pattern.arg(args[0], args[1]);
            break;
        case 3:
            qt = pattern.arg(args[0], args[1], args[2]);
            break;
        default:
            QFAIL("no QString::arg overload in this table");
        }
        QCOMPARE(qt, expected);
    }
}

void TestUtils::multiArgWarnsAboutSurplusArguments()
{
    const QString args[] = {"a", "b", "c"};
    // Three arguments against one placeholder, so the warning reports 2 as missing.
    QTest::ignoreMessage(QtWarningMsg, "QString::arg: 2 argument(s) missing in <%1>");
    QCOMPARE(utilities::multiArg("<%1>", 3, args), QString("<a>"));
}

void TestUtils::checkPortOutOfBounds_data()
{
    QTest::addColumn<uint>("port");
    // Port 0 and anything above 65535 are rejected with the same message, whether or not an
    // out-parameter is passed.
    QTest::newRow("0") << 0u;
    QTest::newRow("65536") << 65536u;
    QTest::newRow("huge") << std::numeric_limits<uint>::max();
}

void TestUtils::checkPortOutOfBounds()
{
    QFETCH(uint, port);
    const char* message = nullptr;
    QVERIFY(!utilities::checkPort(port, &message));
    QCOMPARE(QByteArray(message), QByteArray("Port is out bounds."));
    QVERIFY(!utilities::checkPort(port)); // no out-parameter
}

void TestUtils::portHeld_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("address");
    QTest::newRow("TCP on 127.0.0.1") << true << "127.0.0.1";
    QTest::newRow("TCP on 0.0.0.0") << true << "0.0.0.0";
    QTest::newRow("UDP on 127.0.0.1") << false << "127.0.0.1";
    QTest::newRow("UDP on 0.0.0.0") << false << "0.0.0.0";
}

void TestUtils::portHeld()
{
    QFETCH(bool, tcp);
    QFETCH(QString, address);

    // Both holders live until the end of the slot, so the chosen port stays taken during every
    // check below.
    QTcpServer tcpHolder;
    QUdpSocket udpHolder;
    uint port = 0;
    if (tcp) {
        // Listening on port 0 lets the operating system pick a free port, read back just after.
        QVERIFY(tcpHolder.listen(QHostAddress(address)));
        port = tcpHolder.serverPort();
    } else {
        // DontShareAddress keeps other sockets from binding the same UDP port while it is held.
        QVERIFY(udpHolder.bind(QHostAddress(address), 0, QUdpSocket::DontShareAddress));
        port = udpHolder.localPort();
    }

    QCOMPARE(utilities::isPortFree(port, utilities::SocketType::Stream), !tcp);
    QCOMPARE(utilities::isPortFree(port, utilities::SocketType::Datagram), tcp);
    const char* message = nullptr;
    QVERIFY(!utilities::checkPort(port, &message));
    // The message names the protocol that holds the port.
    QCOMPARE(QByteArray(message), QByteArray(tcp ? "This TCP port is already in use."
                                                 : "This UDP port is already in use."));
}

void TestUtils::freePort()
{
    uint port = 0;
    {
        // The probe closes at the end of this scope, which frees a port that was just known to be
        // usable.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QVERIFY(utilities::isPortFree(port, utilities::SocketType::Stream));
    QVERIFY(utilities::isPortFree(port, utilities::SocketType::Datagram));
    const char* const untouched = "untouched";
    const char* message = untouched;
    QVERIFY(utilities::checkPort(port, &message));
    // Compared by address: on success checkPort leaves the out-parameter as it was.
    QCOMPARE(static_cast<const void*>(message), static_cast<const void*>(untouched));
    // A number above 65535 is no port, even though its low 16 bits name a free one.
    QVERIFY(!utilities::isPortFree(port + 65536, utilities::SocketType::Stream));
}

void TestUtils::findMainWindow()
{
    // No widget exists yet; a plain QWidget is not taken as the main window, but a QMainWindow is
    // found as soon as it is constructed.
    QCOMPARE(utilities::findMainWindow(), nullptr);
    QWidget other;
    QCOMPARE(utilities::findMainWindow(), nullptr);
    QMainWindow window;
    QCOMPARE(utilities::findMainWindow(), &window);
}

DRAVIK_TEST_MAIN(TestUtils)
#include "tst_utils.moc"
