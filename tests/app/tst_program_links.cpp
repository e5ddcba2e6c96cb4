// The real program, offscreen, given links on its command line and by later starts: no password
// of a link reaches its log, its standard error or its stored list, however the link is written;
// a torrent "file" that is a FIFO is refused at once instead of freezing the program.
#include "support/programrun.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

#include <csignal>
#include <memory>
#include <sys/stat.h>

using dravik_test::ProgramHome;
using dravik_test::ProgramRun;

namespace {

// Every password below holds this text and a letter of its own; none of it may be written
// anywhere.
const QString kSecret = QStringLiteral("cr3t");

QProcessEnvironment programEnvironment(const ProgramHome& home)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue("LoggingEnabled", true);
    settings.setValue("ShowAssociateTorrentDialog", false);
    settings.setValue("ShowAssociateMagnetDialog", false);
    settings.sync();
    QProcessEnvironment environment = home.environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

QString dataFolder(const ProgramHome& home)
{
    return home.path() + "/.local/share/Dravik/Dravik/";
}

// All the log files of the data folder, one after the other.
QString logs(const ProgramHome& home)
{
    QString text;
    const QDir folder(dataFolder(home));
    for (const QString& name : folder.entryList({"Dravik*.txt"}, QDir::Files)) {
        text += QString::fromUtf8(dravik_test::readFile(folder.filePath(name)));
    }
    return text;
}

int openedLinkSets(ProgramRun& program)
{
    return program.standardError().count(QStringLiteral("MainWindow::openTorrent: "));
}

} // namespace

class TestProgramLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<ProgramHome>();
        m_environment = programEnvironment(*m_home);
        m_program =
            std::make_unique<ProgramRun>(QStringList(), QString(), m_environment, m_home->path());
        QVERIFY2(m_program->waitForStandardError("MainWindow::startUp: window"),
                 qPrintable(m_program->standardError()));
    }

    void cleanupTestCase()
    {
        if (!m_program) {
            return;
        }
        m_program->signal(SIGTERM);
        QVERIFY(m_program->waitForExit());
        QVERIFY(!m_program->standardError().contains(kSecret));
        QVERIFY(!logs(*m_home).contains(kSecret));
        const QString stored = QString::fromUtf8(dravik_test::readFile(m_home->modelStateFile()));
        QVERIFY(stored.contains("127.0.0.1:9/a14"));
        QVERIFY(!stored.contains(kSecret));
    }

    void passwordsStayOut_data()
    {
        // Each link is handed over by a later start (which logs its arguments too). `stored` is
        // the link as the list keeps it, empty for one that is not downloaded.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("secret");
        const QString host = QStringLiteral("127.0.0.1:9");
        const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef0123");
        char letter = 'a';
        const auto row = [&letter](const char* name, const QString& link, const QString& stored) {
            const QString secret = kSecret + QLatin1Char(letter++);
            QTest::newRow(name) << QString(link).replace("SECRET", secret) << stored << secret;
        };
        row("no slashes", "http:u:SeSECRET@" + host + "/a1", QString());
        row("colon encoded", "http%3A//u:SeSECRET@" + host + "/a2", QString());
        row("encoded but the at sign", "http%3A%2F%2Fu:SeSECRET@" + host + "/a3", QString());
        row("no scheme: a path", "u:SeSECRET@" + host + "/a4", QString());
        row("two slashes: a path", "//u:SeSECRET@" + host + "/a5", QString());
        row("blank in the password", "http://u:Se SECRET@" + host + "/a6",
            "http://" + host + "/a6");
        row("slash in the password", "http://u:Se/SECRET@" + host + "/a7",
            "http://" + host + "/a7");
        row("at sign in the password", "http://u:SeSECRET@@" + host + "/a8",
            "http://" + host + "/a8");
        row("three slashes", "http:///u:SeSECRET@" + host + "/a9", "http:///" + host + "/a9");
        row("scheme in capitals", "HTTP://u:SeSECRET@" + host + "/a10", "http://" + host + "/a10");
        row("magnet tracker",
            "magnet:?xt=urn:btih:" + hash + "0011&tr=http://u:SeSECRET@" + host + "/announce",
            "magnet:?xt=urn:btih:" + hash + "0011&tr=http://" + host + "/announce");
        row("magnet tracker, encoded",
            "magnet:?xt=urn:btih:" + hash + "0012&tr=http%3A%2F%2Fu%3ASeSECRET%40127.0.0.1%3A9",
            "magnet:?xt=urn:btih:" + hash + "0012&tr=http%3A%2F%2F127.0.0.1%3A9");
        row("torrent file that is not there", "u:SeSECRET@" + host + "/a13.torrent", QString());
        row("plain", "http://u:SeSECRET@" + host + "/a14", "http://" + host + "/a14");
        row("a scheme not fetched", "ftp://u:SeSECRET@" + host + "/a15", QString());
    }

    void passwordsStayOut()
    {
        QFETCH(QString, link);
        QFETCH(QString, stored);
        QFETCH(QString, secret);
        const int before = openedLinkSets(*m_program);
        ProgramRun later({link}, QString(), m_environment, m_home->path());
        QVERIFY(later.waitForExit());
        QTRY_COMPARE_WITH_TIMEOUT(openedLinkSets(*m_program), before + 1, 10000);
        if (!stored.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(dravik_test::readFile(m_home->modelStateFile())
                                         .contains(stored.toHtmlEscaped().toUtf8()),
                                     10000);
        }
        QVERIFY2(!later.standardError().contains(secret), qPrintable(later.standardError()));
        QVERIFY2(!m_program->standardError().contains(secret),
                 qPrintable(m_program->standardError()));
        QVERIFY(!logs(*m_home).contains(secret));
        QVERIFY(!dravik_test::readFile(m_home->modelStateFile()).contains(secret.toUtf8()));
    }

    // Opening a FIFO for reading waits for a writer: the program would stop answering, SIGTERM
    // included. It is refused, with why, and the program goes on.
    void fifoTorrentIsRefusedAtOnce()
    {
        ProgramHome home;
        const QString fifo = home.path() + "/x.torrent";
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        ProgramRun program({fifo}, QString(), programEnvironment(home), home.path());
        QVERIFY2(program.waitForStandardError(
                     "MainWindow::openTorrent: 1 given, 0 added, 1 refused", 10000),
                 qPrintable(program.standardError()));
        QVERIFY(program.standardError().contains(
            "Unable to decode torrent file: '" + fifo +
            "', ERROR:not a regular file (a pipe, a device or a socket)"));
        program.signal(SIGTERM);
        QVERIFY(program.waitForExit(10000));
        QCOMPARE(program.process().exitCode(), 0);
    }

private:
    std::unique_ptr<ProgramHome> m_home;
    QProcessEnvironment m_environment;
    std::unique_ptr<ProgramRun> m_program;
};

DRAVIK_TEST_MAIN(TestProgramLinks)

#include "tst_program_links.moc"
