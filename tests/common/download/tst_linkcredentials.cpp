// A link's user info leaves the stored link however the link is written, and stays in memory
// for this run's download.
#include "common/download/linkcredentials.h"
#include "support/testmain.h"

class TestLinkCredentials : public QObject
{
    Q_OBJECT

private slots:
    void init() { download::LinkCredentials::forgetAll(); }

    void stripAndRemember_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        const QString bare = QStringLiteral("http://127.0.0.1:9/f");
        QTest::newRow("plain") << "http://alice:s3c@127.0.0.1:9/f" << bare << "alice"
                               << "s3c";
        QTest::newRow("scheme in capitals") << "HTTP://alice:s3c@127.0.0.1:9/f" << bare << "alice"
                                            << "s3c";
        QTest::newRow("blank in the password")
            << "http://alice:s3 c@127.0.0.1:9/f" << bare << "alice"
            << "s3 c";
        // QUrl reads no host in these; the user info goes all the same.
        QTest::newRow("at sign in the password")
            << "http://alice:s3c@@127.0.0.1:9/f" << bare << "alice"
            << "s3c@";
        QTest::newRow("slash in the password")
            << "http://alice:s3/c@127.0.0.1:9/f" << bare << "alice"
            << "s3/c";
        QTest::newRow("three slashes") << "http:///alice:s3c@127.0.0.1:9/f"
                                       << "http:///127.0.0.1:9/f"
                                       << "alice"
                                       << "s3c";
        // A tracker's password: the session of this run has the whole link.
        const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'a');
        QTest::newRow("magnet tracker")
            << magnet + "&tr=http://alice:s3c@127.0.0.1:9/announce&dn=x"
            << magnet + "&tr=http://127.0.0.1:9/announce&dn=x" << QString() << QString();
        QTest::newRow("none") << bare << bare << QString() << QString();
        QTest::newRow("a path stays as it is")
            << "/home/alice/a:s3c@x.torrent"
            << "/home/alice/a:s3c@x.torrent" << QString() << QString();
    }

    void stripAndRemember()
    {
        QFETCH(QString, link);
        QFETCH(QString, stored);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QCOMPARE(download::LinkCredentials::strip(link), stored);
        const QUrl used = download::LinkCredentials::withCredentials(stored);
        QCOMPARE(used.userName(), user);
        QCOMPARE(used.password(), password);
    }
};

DRAVIK_TEST_MAIN(TestLinkCredentials)

#include "tst_linkcredentials.moc"
