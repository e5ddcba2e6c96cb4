// The main window in this process, offscreen: what drops and pastes add, the buttons, a language
// switch, the status bar fed by a real loopback torrent session, the exit question and the
// stored window state.
#include "app/application.h"
#include "app/downloadcollectiontreeview.h"
#include "app/lineeditex.h"
#include "app/mainwindow.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "dialogs/addtorrentform.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "downloads/itemdc.h"
#include "downloads/treeitem.h"
#include "support/httptestserver.h"
#include "support/messagelog.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStorageInfo>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QTreeWidget>

#include <libtorrent/performance_counters.hpp>
#include <libtorrent/session_stats.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using dravik_test::TestEnvironment;

namespace {

// Answers the next modal dialog once it is shown.
void pollForModal(const std::function<void(QWidget*)>& answer)
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        answer(modal);
    } else {
        QTimer::singleShot(10, [answer] { pollForModal(answer); });
    }
}

void whenModal(std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(0, [answer] { pollForModal(answer); });
}

class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        const QByteArray key = QByteArray(context) + '|' + sourceText;
        if (key == "AboutDialog|Dravik BitTorrent Client") {
            return QStringLiteral("Dravik-Klient");
        }
        if (key == "MainWindow|About %1") {
            return QStringLiteral("Über %1");
        }
        if (key == "MainWindow|Exit") {
            return QStringLiteral("Beenden");
        }
        if (key == "MainWindow|Download") {
            return QStringLiteral("Herunterladen");
        }
        if (key == "MainWindow|Torrent Files(*.torrent);;All(*)") {
            return QStringLiteral("Torrent-Dateien(*.torrent);;Alle(*)");
        }
        return QString();
    }
};

QLabel* statusLabel(MainWindow& window, int position)
{
    const QList<QLabel*> labels = window.statusBar()->findChildren<QLabel*>();
    return position < labels.size() ? labels.at(position) : nullptr;
}

QAction* trayAction(MainWindow& window, const QString& objectName)
{
    const QList<QMenu*> menus = window.findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        if (menu->parent() != &window || menu->title().size()) {
            continue;
        }
        for (QAction* action : menu->actions()) {
            if (action->objectName() == objectName) {
                return action;
            }
        }
    }
    return nullptr;
}

void sendStats(MainWindow& window, qlonglong time, const std::vector<std::uint64_t>& stats)
{
    QVERIFY(QMetaObject::invokeMethod(&window, "onSessionStats", Qt::DirectConnection,
                                      Q_ARG(qlonglong, time),
                                      Q_ARG(std::vector<std::uint64_t>, stats)));
}

// Runs `exit` from the application's event loop; true when that ended the loop.
bool quitsInEventLoop(const std::function<void()>& exit)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(10000);
    QTimer::singleShot(0, exit);
    return QCoreApplication::exec() == 0;
}

int rowCount()
{
    return DownloadCollectionModel::instance()->rowCount();
}

// The window with its hook after hiding to the tray in reach.
class WindowHiddenToTray : public MainWindow
{
public:
    using MainWindow::onHiddenToTray;
};

// The desktop's opener (xdg-open) as on a desktop of no kind it knows, without a display: it
// tries the programs in $BROWSER, then gives up. Restores the environment when it goes.
class GenericDesktop
{
public:
    explicit GenericDesktop(const QString& browser)
    {
        for (const char* name : {"BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DISPLAY",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            if (qEnvironmentVariableIsSet(name)) {
                m_saved.append({name, qgetenv(name)});
            }
            qunsetenv(name);
        }
        qputenv("BROWSER", QFile::encodeName(browser));
    }
    ~GenericDesktop()
    {
        qunsetenv("BROWSER");
        for (const auto& variable : qAsConst(m_saved)) {
            qputenv(variable.first, variable.second);
        }
    }

private:
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The test process's children that have not been reaped yet.
QByteArray childProcesses()
{
    return dravik_test::readFile(QStringLiteral("/proc/self/task/%1/children")
                                     .arg(QCoreApplication::applicationPid()))
        .trimmed();
}

QList<QMessageBox*> visibleMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::uint64_t>)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        dravik_test::installLoopbackSession();
        utilities::writeSetting(utilities::Setting::VideoFolder, TestEnvironment::root() + "/dl");
        QDir().mkpath(TestEnvironment::root() + "/dl");
        m_files = TestEnvironment::root() + "/files/";
        QDir().mkpath(m_files);
    }

    void dropPayloads_data()
    {
        // What the drop carries: HTML, plain text and a URI list, each left out when empty.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("links");

        const QString dir = TestEnvironment::root() + "/files/";
        const QString oddTorrent = dir + QStringLiteral("a #1 100%25 Привет?.torrent");
        QVERIFY(dravik_test::writeFile(oddTorrent, "d4:infod4:name1:xee"));
        QVERIFY(dravik_test::writeFile(dir + "plain.torrent", "d4:infod4:name1:xee"));
        QVERIFY(dravik_test::writeFile(
            dir + "site.url", "[InternetShortcut]\r\nURL=http://127.0.0.1:9/from-shortcut\r\n"));
        // A large file is never read, whatever its name says: a shortcut first, then 64 MiB.
        {
            QFile big(dir + "movie.url");
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("[InternetShortcut]\r\nURL=http://127.0.0.1:9/big\r\n");
            QVERIFY(big.resize(64 << 20));
        }
        QVERIFY(dravik_test::writeFile(dir + "notes.txt", "http://127.0.0.1:9/inside-a-text"));
        const QString magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
        const QString oddUri = QUrl::fromLocalFile(oddTorrent).toString(QUrl::FullyEncoded);
        const QString none;

        QTest::newRow("https link")
            << none << "https://127.0.0.1/a" << none << QStringList{"https://127.0.0.1/a"};
        QTest::newRow("prose with word:colon")
            << none << "color:red; see http://127.0.0.1/b now, note:this" << none
            << QStringList{"http://127.0.0.1/b"};
        const QString twoLinks =
            QString("<p style=\"color:red\"><a href=\"https://127.0.0.1/c?x=1&amp;y=2\">c</a> "
                    "<a href='%1'>m</a></p>")
                .arg(magnet);
        QTest::newRow("html with links")
            << twoLinks << none << none << QStringList{"https://127.0.0.1/c?x=1&y=2", magnet};
        // A browser's selection: the markup and the words a reader sees, which hold no link.
        const QString linkedImage = QString("<p>Get <a href=\"%1&amp;dn=pic\"><img "
                                            "src=\"https://127.0.0.1/pic.png\" alt=\"the "
                                            "image\"></a> now</p>")
                                        .arg(magnet);
        QTest::newRow("browser selection")
            << linkedImage << "Get the image now" << none << QStringList{magnet + "&dn=pic"};
        // Qt's HTML reader decodes every entity, as a browser would.
        QTest::newRow("html entities")
            << "<a href=\"https://127.0.0.1/e?a=1&#38;b=2&quot;c\">e</a>" << none << none
            << QStringList{"https://127.0.0.1/e?a=1&b=2%22c"};
        QTest::newRow("pictures and style sheets are no links")
            << "<html><head><link rel=\"stylesheet\" href=\"https://127.0.0.1/s.css\">"
               "<style>p { background: url(https://127.0.0.1/bg.png) }</style></head>"
               "<body><p>Get https://127.0.0.1/plain.bin <img "
               "src=\"https://127.0.0.1/i.png\"></p></body></html>"
            << none << none << QStringList{"https://127.0.0.1/plain.bin"};
        QTest::newRow("an anchor's own link in its words is one link")
            << "<a href=\"https://127.0.0.1/same\">https://127.0.0.1/<b>same</b></a>" << none
            << none << QStringList{"https://127.0.0.1/same"};
        QTest::newRow("anchors within the page lead nowhere")
            << "<a href=\"/x/a.torrent\">a</a> <a href=\"page.html\">p</a>" << none << none
            << QStringList();
        const QString link = "https://127.0.0.1/d.torrent";
        QTest::newRow("link dragged from a browser")
            << QString("<a href=\"%1\">d</a>").arg(link) << link << link << QStringList{link};
        QTest::newRow("file link with # %25 and Cyrillic")
            << none << none << oddUri << QStringList{oddTorrent};
        QTest::newRow("file link and its text")
            << none << oddUri << oddUri << QStringList{oddTorrent};
        QTest::newRow("bare torrent path")
            << none << dir + "plain.torrent" << none << QStringList{dir + "plain.torrent"};
        QTest::newRow("bare path of another file")
            << none << dir + "notes.txt" << none << QStringList();
        QTest::newRow("url shortcut")
            << none << none << QUrl::fromLocalFile(dir + "site.url").toString()
            << QStringList{"http://127.0.0.1:9/from-shortcut"};
        QTest::newRow("big file named .url")
            << none << none << QUrl::fromLocalFile(dir + "movie.url").toString() << QStringList();
        QTest::newRow("a folder") << none << none << QUrl::fromLocalFile(dir).toString()
                                  << QStringList();
        QTest::newRow("text file")
            << none << none << QUrl::fromLocalFile(dir + "notes.txt").toString() << QStringList();
        QTest::newRow("unknown scheme")
            << none << "mailto:someone@example.org" << none << QStringList();
    }

    void dropPayloads()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, uri);
        QFETCH(QStringList, links);
        QMimeData data;
        if (!html.isEmpty()) {
            data.setHtml(html);
        }
        if (!text.isEmpty()) {
            data.setText(text);
        }
        if (!uri.isEmpty()) {
            data.setUrls({QUrl(uri, QUrl::StrictMode)});
        }
        QCOMPARE(MainWindow::downloadableLinks(MainWindow::linksFromMimeData(&data)), links);
    }

    // A style sheet or a picture named in dropped markup is never read: a FIFO there would block
    // the window. A writer that opens the FIFO without waiting succeeds only while a reader has
    // it open, and then lets that reader go.
    void droppedMarkupReadsNoFiles()
    {
        const QString fifo = m_files + "style.css";
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::atomic<bool> done{false};
        std::atomic<bool> opened{false};
        std::thread writer([&] {
            while (!done) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QMimeData data;
        data.setHtml(QString("<html><head><link rel=\"stylesheet\" type=\"text/css\" "
                             "href=\"%1\"></head><body><img src=\"%1\"> <a "
                             "href=\"https://127.0.0.1/x\">x</a></body></html>")
                         .arg(fifo));
        const QStringList links = MainWindow::linksFromMimeData(&data);
        done = true;
        writer.join();
        QVERIFY(!opened);
        QCOMPARE(links, QStringList{"https://127.0.0.1/x"});
    }

    // Schemes in any case: the link is added, with the scheme as the rest of the program has it.
    void linksInAnyCase()
    {
        MainWindow window;
        const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef0123cafe");
        whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
        window.openTorrent({"HtTp://127.0.0.1:9/caps.bin", "MAGNET:?xt=urn:btih:" + hex});
        auto* model = DownloadCollectionModel::instance();
        QVERIFY(model->findItemByUrl("http://127.0.0.1:9/caps.bin"));
        const TreeItem* magnet = model->findItemByUrl("magnet:?xt=urn:btih:" + hex);
        QVERIFY(magnet);
        QCOMPARE(magnet->downloadType(), DownloadType::MagnetLink);
        QVERIFY(TorrentManager::instance()->handleFor(magnet->id()).is_valid());
    }

    // A torrent's names with bidirectional controls (a U+2066 can make an ".exe" read as a
    // ".jpg"): the list and the files on disk go without them; the torrent stays the same.
    void torrentNamesWithoutBidiControls()
    {
        MainWindow window;
        const dravik_test::MadeTorrent made =
            dravik_test::makeTorrent(TestEnvironment::root() + "/bidi",
                                     QString::fromUtf8("\u2066gpj.exe6"), {}, true, 20000);
        window.openTorrent({made.torrentPath});
        const TreeItem* item = DownloadCollectionModel::instance()->findItemByUrl(made.torrentPath);
        QVERIFY(item);
        QCOMPARE(item->downloadedFileName(), QStringLiteral("gpj.exe6"));
        const lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
        QCOMPARE(
            QString::fromStdString(handle.torrent_file()->files().file_path(lt::file_index_t(0))),
            QStringLiteral("gpj.exe6"));
        QCOMPARE(handle.info_hashes(), made.info->info_hashes());
    }

    // Torrents that cannot be added are named with why, in one notice that blocks nothing and
    // stays short however many there are; more refused while it is open join it.
    void refusedTorrentsInOneNotice()
    {
        MainWindow window;
        window.show();
        const QString dir = m_files + "refused/";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(dravik_test::writeFile(dir + "garbage.torrent", "<html>404</html>"));
        QVERIFY(dravik_test::writeFile(dir + "empty.torrent", ""));
        QVERIFY(::mkfifo(QFile::encodeName(dir + "pipe.torrent").constData(), 0600) == 0);
        // Its name would add a line of its own to the notice.
        const QString badMagnet =
            "magnet:?xt=urn:btih:" + QString(40, 'z') + "&dn=Holiday%0Afake.torrent: fine";
        const int before = rowCount();

        whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
        window.openTorrent({dir + "garbage.torrent", dir + "empty.torrent", dir + "pipe.torrent",
                            dir + "missing.torrent", badMagnet});
        QCOMPARE(rowCount(), before);
        QVERIFY(!QApplication::activeModalWidget());
        QList<QMessageBox*> notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        const QStringList lines = notices.first()->text().split('\n');
        QCOMPARE(lines.mid(2),
                 (QStringList{dir + "garbage.torrent: not a valid torrent file: expected value "
                                    "(list, dict, int or string) in bencoded string",
                              dir + "empty.torrent: an empty file",
                              dir + "pipe.torrent: not a regular file (a pipe, a device or a "
                                    "socket)",
                              dir + "missing.torrent: no such file",
                              "Holiday fake.torrent: fine: not a valid magnet link: invalid "
                              "info-hash"}));

        // Thirty more, one with a very long name: the same notice, ten lines and the count.
        QStringList many;
        for (int i = 0; i < 30; ++i) {
            many << dir + QString("gone-%1").arg(i) + QString(i == 0 ? 200 : 0, 'n') + ".torrent";
        }
        whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
        window.openTorrent(many);
        notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        const QStringList shown = notices.first()->text().split('\n');
        QCOMPARE(shown.size(), 2 + 10 + 1);
        QCOMPARE(shown.last(), QStringLiteral("and 25 more"));
        for (const QString& line : shown) {
            QVERIFY2(line.size() <= 160, qPrintable(line));
        }
        QVERIFY(shown.at(7).endsWith(QStringLiteral("nnnn.torrent: no such file")));
        notices.first()->close();
        QTRY_VERIFY(visibleMessageBoxes().isEmpty());
        QCOMPARE(rowCount(), before);
    }

    void linksThatCannotBeFetchedAreNamed_data()
    {
        // What is given, and the notice's line for it: no password in it, nor in the log.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("line");
        const QString notes = m_files + "notes.txt";
        QVERIFY(dravik_test::writeFile(notes, "http://127.0.0.1:9/inside-a-text"));
        const QString ftpReason =
            ": FTP links cannot be downloaded, only HTTP, HTTPS and magnet links";
        QTest::newRow("ftp") << "ftp://u:pw1Secret@127.0.0.1/file.bin"
                             << "ftp://127.0.0.1/file.bin" + ftpReason;
        QTest::newRow("ftp in capitals") << "FTP://127.0.0.1/b.bin"
                                         << "FTP://127.0.0.1/b.bin" + ftpReason;
        QTest::newRow("sftp") << "sftp://u:pw2Secret@127.0.0.1:22/x"
                              << "sftp://127.0.0.1:22/x: SFTP links cannot be downloaded, only "
                                 "HTTP, HTTPS and magnet links";
        QTest::newRow("http without slashes") << "http:u:pw3Secret@127.0.0.1/a"
                                              << "http:127.0.0.1/a: not a valid link";
        QTest::newRow("local file") << notes << notes + ": not a torrent file";
        QTest::newRow("file link")
            << QUrl::fromLocalFile(notes).toString() << notes + ": not a torrent file";
        QTest::newRow("a word") << "-help"
                                << "-help: not a link or a torrent file";
        // A link written without its slashes that a later start took for a relative path: a
        // torrent file that is not there.
        QTest::newRow("torrent path with a password")
            << m_files + "u:pw4Secret@127.0.0.1:9/a.torrent"
            << m_files + "127.0.0.1:9/a.torrent: no such file";
    }

    // A link the program cannot fetch, given by any way (a later start's, a paste, a drop), is
    // named with why in the notice of refused torrents, and nothing is added. No name shown or
    // logged has the link's password.
    void linksThatCannotBeFetchedAreNamed()
    {
        QFETCH(QString, link);
        QFETCH(QString, line);
        dravik_test::MessageLog log;
        MainWindow window;
        window.show();
        const int before = rowCount();
        window.openTorrent({link});
        QCOMPARE(rowCount(), before);
        QVERIFY(!QApplication::activeModalWidget());
        const QList<QMessageBox*> notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        const QString heading = link.endsWith(".torrent") ? "These torrents could not be added:"
                                                          : "These links could not be added:";
        QCOMPARE(notices.first()->text(), heading + "\n\n" + line);
        QVERIFY(!log.messages(QtDebugMsg).join('\n').contains("Secret"));
        QVERIFY(log.messages(QtDebugMsg)
                    .contains("MainWindow::openTorrent: 1 given, 0 added, 1 refused"));
        notices.first()->close();
        QTRY_VERIFY(visibleMessageBoxes().isEmpty());
    }

    // Links that cannot be fetched among others: named while the add-links dialog asks about the
    // others, in the one notice that a refused torrent then joins.
    void linksThatCannotBeFetchedBesideOthers()
    {
        MainWindow window;
        window.show();
        const QString broken = m_files + "broken-beside.torrent";
        QVERIFY(dravik_test::writeFile(broken, "not bencoded"));
        const QStringList fetched = {"http://127.0.0.1:9/beside/one.bin",
                                     "http://127.0.0.1:9/beside/two.bin"};
        QStringList offered;
        QString noticeDuringDialog;
        whenModal([&](QWidget* modal) {
            const QTreeWidget* list = modal->findChild<QTreeWidget*>();
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                offered << list->topLevelItem(row)->text(1);
            }
            const QList<QMessageBox*> notices = visibleMessageBoxes();
            noticeDuringDialog = notices.size() == 1 ? notices.first()->text() : QString();
            qobject_cast<QDialog*>(modal)->accept();
        });
        window.openTorrent({fetched[0], "ftp://127.0.0.1/beside.bin", fetched[1], broken});
        QCOMPARE(noticeDuringDialog, QStringLiteral("These links could not be added:\n\n"
                                                    "ftp://127.0.0.1/beside.bin: FTP links cannot "
                                                    "be downloaded, only HTTP, HTTPS and magnet "
                                                    "links"));
        QCOMPARE(offered, fetched + QStringList{broken});
        auto* model = DownloadCollectionModel::instance();
        QVERIFY(model->findItemByUrl(fetched[0]) && model->findItemByUrl(fetched[1]));
        const QList<QMessageBox*> notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        const QStringList lines = notices.first()->text().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.first(), QStringLiteral("These links could not be added:"));
        QVERIFY2(lines.last().startsWith(broken + ": not a valid torrent file"),
                 qPrintable(lines.last()));
        notices.first()->close();
        QTRY_VERIFY(visibleMessageBoxes().isEmpty());
    }

    void dragEnterNeedsTextOrUriList()
    {
        MainWindow window;
        QMimeData html;
        html.setHtml("<a href=\"http://127.0.0.1/x\">x</a>");
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &html, Qt::LeftButton,
                                Qt::NoModifier);
        QApplication::sendEvent(&window, &refused);
        QVERIFY(!refused.isAccepted());

        QMimeData text;
        text.setText("http://127.0.0.1/x");
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton,
                                 Qt::NoModifier);
        QApplication::sendEvent(&window, &accepted);
        QVERIFY(accepted.isAccepted());
    }

    void linkBoxAndPaste()
    {
        MainWindow window;
        auto* edit = window.findChild<LineEditEx*>("linkEdit");
        auto* download = window.findChild<QPushButton*>("buttonStart");
        const int before = rowCount();

        // An empty box turns into its error state; typing brings it back.
        download->click();
        QCOMPARE(edit->stateName(), QStringLiteral("error"));
        QTest::keyClick(edit, 'h');
        QCOMPARE(edit->stateName(), QStringLiteral("normal"));
        edit->clear();

        // One typed link with Return: added without the add-links dialog.
        edit->setText("http://127.0.0.1:9/typed.bin");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(rowCount(), before + 1);
        QVERIFY(edit->text().isEmpty());

        // Three links on the clipboard open the add-links dialog with three rows; Cancel adds
        // nothing.
        QApplication::clipboard()->setText(
            "http://127.0.0.1:9/p1 http://127.0.0.1:9/p2 color:red http://127.0.0.1:9/p3");
        int rows = -1;
        whenModal([&rows](QWidget* modal) {
            rows = modal->findChild<QTreeWidget*>("listWidget")->topLevelItemCount();
            qobject_cast<QDialog*>(modal)->reject();
        });
        window.findChild<QToolButton*>("buttonPaste")->click();
        QCOMPARE(rows, 3);
        QCOMPARE(rowCount(), before + 1);

        // Nothing on the clipboard: a message box, nothing added.
        QApplication::clipboard()->setText("nothing here");
        QString message;
        whenModal([&message](QWidget* modal) {
            message = qobject_cast<QMessageBox*>(modal)->text();
            qobject_cast<QMessageBox*>(modal)->accept();
        });
        window.findChild<QToolButton*>("buttonPaste")->click();
        QVERIFY(message.startsWith("No valid links were found in clipboard."));
        QCOMPARE(rowCount(), before + 1);
    }

    // Words written as links that cannot be read, typed or pasted, are named with why in the
    // notice, without their passwords; the links beside them are added, and the words around
    // them are not named. A paste of such words alone asks nothing more.
    void unreadableLinksTypedOrPasted()
    {
        MainWindow window;
        window.show();
        auto* edit = window.findChild<LineEditEx*>("linkEdit");
        const int before = rowCount();
        edit->setText(
            "get http:u:pw5Secret@127.0.0.1/a and sftp://j:pw6Secret@127.0.0.1/b note:this "
            "http://127.0.0.1:9/box/ok.bin");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(rowCount(), before + 1);
        QVERIFY(
            DownloadCollectionModel::instance()->findItemByUrl("http://127.0.0.1:9/box/ok.bin"));
        QList<QMessageBox*> notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first()->text(),
                 QStringLiteral("These links could not be added:\n\n"
                                "http:127.0.0.1/a: not a valid link\n"
                                "sftp://127.0.0.1/b: SFTP links cannot be downloaded, only HTTP, "
                                "HTTPS and magnet links"));
        notices.first()->close();
        QTRY_VERIFY(visibleMessageBoxes().isEmpty());

        QApplication::clipboard()->setText("magnet:nothing");
        bool asked = false;
        // Inside the message box's event loop if there is one, else after the click.
        QTimer check;
        check.setSingleShot(true);
        connect(&check, &QTimer::timeout, [&asked] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                asked = true;
                modal->reject();
            }
        });
        check.start(0);
        window.findChild<QToolButton*>("buttonPaste")->click();
        QTRY_VERIFY(!check.isActive());
        QVERIFY(!asked);
        notices = visibleMessageBoxes();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(
            notices.first()->text(),
            QStringLiteral("These links could not be added:\n\nmagnet:nothing: not a valid link"));
        notices.first()->close();
        QTRY_VERIFY(visibleMessageBoxes().isEmpty());
        QCOMPARE(rowCount(), before + 1);
    }

    void buttonsFollowTheFlags_data()
    {
        QTest::addColumn<bool>("canPause");
        QTest::addColumn<bool>("canResume");
        QTest::addColumn<bool>("canCancel");
        QTest::addColumn<bool>("canStop");
        QTest::newRow("nothing") << false << false << false << false;
        QTest::newRow("paused selected") << false << true << true << false;
        QTest::newRow("running selected") << true << false << true << true;
        QTest::newRow("everything") << true << true << true << true;
    }

    void buttonsFollowTheFlags()
    {
        QFETCH(bool, canPause);
        QFETCH(bool, canResume);
        QFETCH(bool, canCancel);
        QFETCH(bool, canStop);
        MainWindow window;
        window.show();
        window.onChangePauseCancelState(canPause, canResume, canCancel, canStop);
        QCOMPARE(window.findChild<QToolButton*>("startButton")->isEnabled(), canResume);
        QCOMPARE(window.findChild<QAction*>("actionStart")->isEnabled(), canResume);
        QCOMPARE(window.findChild<QToolButton*>("pauseButton")->isEnabled(), canPause);
        QCOMPARE(window.findChild<QAction*>("actionPause_selected")->isEnabled(), canPause);
        QCOMPARE(window.findChild<QToolButton*>("cancelButton")->isEnabled(), canCancel);
        QCOMPARE(window.findChild<QAction*>("actionCancel_selected")->isEnabled(), canCancel);
        QCOMPARE(window.findChild<QToolButton*>("stopButton")->isEnabled(), canStop);
        // The stop button is never shown; the other actions stay enabled.
        QVERIFY(!window.findChild<QToolButton*>("stopButton")->isVisible());
        for (const char* name : {"actionStartAllDownloads", "actionPauseAllDownloads", "actionOpen",
                                 "actionPaste_Links", "actionFind"}) {
            QVERIFY2(window.findChild<QAction*>(name)->isEnabled(), name);
        }
    }

    // The buttons follow what the selected downloads can do.
    void buttonsFollowTheSelection_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("selected"); // rows
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("cancel");
        const QList<int> three{ItemDC::ePAUSED, ItemDC::eDOWNLOADING, ItemDC::eFINISHED};
        QTest::newRow("nothing selected") << three << QList<int>() << false << false << false;
        QTest::newRow("paused") << three << QList<int>{0} << true << false << true;
        QTest::newRow("downloading") << three << QList<int>{1} << false << true << true;
        QTest::newRow("finished") << three << QList<int>{2} << false << false << false;
        QTest::newRow("paused and finished") << three << QList<int>{0, 2} << true << false << true;
        QTest::newRow("all") << three << QList<int>{0, 1, 2} << true << true << true;
        QTest::newRow("failed") << QList<int>{ItemDC::eERROR} << QList<int>{0} << true << false
                                << true;
    }

    void buttonsFollowTheSelection()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, selected);
        QFETCH(bool, start);
        QFETCH(bool, pause);
        QFETCH(bool, cancel);
        DownloadCollectionModel* model = DownloadCollectionModel::instance();
        QStringList links;
        for (int i = 0; i < statuses.size(); ++i) {
            links << QStringLiteral("http://127.0.0.1:9/%1/%2.bin")
                         .arg(QTest::currentDataTag())
                         .arg(i);
        }
        model->addItemsToModel(links, DownloadType::Unknown);
        QList<QModelIndex> rows;
        for (int i = 0; i < links.size(); ++i) {
            TreeItem* item = model->findItemByUrl(links.at(i));
            QVERIFY(item);
            model->setItemStatus(item, statuses.at(i));
            rows << model->indexForItem(item, 0);
        }

        MainWindow window;
        window.show();
        window.listView()->clearSelection();
        for (int row : selected) {
            window.listView()->selectionModel()->select(
                rows.at(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QCOMPARE(window.findChild<QToolButton*>("startButton")->isEnabled(), start);
        QCOMPARE(window.findChild<QAction*>("actionStart")->isEnabled(), start);
        QCOMPARE(window.findChild<QToolButton*>("pauseButton")->isEnabled(), pause);
        QCOMPARE(window.findChild<QToolButton*>("cancelButton")->isEnabled(), cancel);
        QCOMPARE(window.findChild<QAction*>("actionCancel_selected")->isEnabled(), cancel);

        for (const QString& link : qAsConst(links)) {
            model->removeItemById(model->findItemByUrl(link)->id(), 0);
        }
    }

    // The tray menu is not blocked by a question: its entries wait for the answer.
    void trayEntriesWaitForAnOpenQuestion()
    {
        DownloadCollectionModel* model = DownloadCollectionModel::instance();
        const QString link = QStringLiteral("http://127.0.0.1:9/tray/paused.bin");
        model->addItemsToModel({link}, DownloadType::Unknown);
        TreeItem* item = model->findItemByUrl(link);
        QVERIFY(item);
        model->setItemStatus(item, ItemDC::ePAUSED);
        MainWindow window;
        window.show();
        QAction* startAll = window.findChild<QAction*>("actionStartAllDownloads");

        QMessageBox question(QMessageBox::NoIcon, "q", "q", QMessageBox::Ok, &window);
        question.setWindowModality(Qt::WindowModal);
        int statusDuringQuestion = -1;
        QTimer::singleShot(0, [&] {
            startAll->trigger();
            statusDuringQuestion = item->status();
            question.accept();
        });
        question.exec();
        QCOMPARE(statusDuringQuestion, int(ItemDC::ePAUSED));

        startAll->trigger();
        QVERIFY(item->status() != ItemDC::ePAUSED);
        model->removeItemById(item->id(), 0);
    }

    void languageSwitchIsLive()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Dravik BitTorrent Client"));
        QCOMPARE(window.findChild<QAction*>("actionAbout_Dravik")->text(),
                 QStringLiteral("About Dravik"));
        QCOMPARE(window.findChild<QToolButton*>("buttonOptions")->text(), QStringLiteral(" "));

        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Dravik-Klient"));
        QCOMPARE(window.findChild<QAction*>("actionAbout_Dravik")->text(),
                 QStringLiteral("Über Dravik"));
        QCOMPARE(trayAction(window, "actionExit")->text(), QStringLiteral("Beenden"));
        QCOMPARE(window.findChild<QPushButton*>("buttonStart")->text(),
                 QStringLiteral("Herunterladen"));
        QVERIFY(window.findChild<QToolButton*>("buttonOptions")->text().isEmpty());

        QCoreApplication::removeTranslator(&translator);
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Dravik BitTorrent Client"));
        QCOMPARE(trayAction(window, "actionExit")->text(), QStringLiteral("Exit"));
    }

    void statusBarCounters()
    {
        MainWindow window;
        QLabel* dht = statusLabel(window, 0);
        QLabel* speed = statusLabel(window, 1);
        QLabel* disk = statusLabel(window, 2);
        QVERIFY(dht && speed && disk);
        // Before the session reports, only the free space is known.
        QVERIFY(disk->text().startsWith("Disk free space: "));

        const int dhtIndex = lt::find_metric_idx("dht.dht_nodes");
        const int sentIndex = lt::find_metric_idx("net.sent_payload_bytes");
        const int recvIndex = lt::find_metric_idx("net.recv_payload_bytes");
        std::vector<std::uint64_t> stats(size_t(lt::counters::num_counters), 0);
        stats[size_t(dhtIndex)] = 12;
        stats[size_t(sentIndex)] = 1024 * 1024;
        stats[size_t(recvIndex)] = 2 * 1024 * 1024;
        sendStats(window, 1000000, stats);
        QCOMPARE(dht->text(), QStringLiteral("DHT: 12 nodes"));
        // One second after time 0: 2 MiB and 1 MiB in that second.
        QCOMPARE(speed->text(), QStringLiteral("Total DL|UL: 2048.0 KB/s | 1024.0 KB/s"));

        // The same time stamp leaves the rates alone.
        stats[size_t(recvIndex)] = 10 * 1024 * 1024;
        sendStats(window, 1000000, stats);
        QCOMPARE(speed->text(), QStringLiteral("Total DL|UL: 2048.0 KB/s | 1024.0 KB/s"));

        // Half a second later, 512 KiB more down (from the sample before the repeated stamp).
        stats[size_t(recvIndex)] = 2 * 1024 * 1024 + 512 * 1024;
        sendStats(window, 1500000, stats);
        QCOMPARE(speed->text(), QStringLiteral("Total DL|UL: 1024.0 KB/s | 0.0 KB/s"));

        // A sample without the counters keeps the texts.
        sendStats(window, 2500000,
                  std::vector<std::uint64_t>(size_t(std::min(sentIndex, recvIndex))));
        QCOMPARE(speed->text(), QStringLiteral("Total DL|UL: 1024.0 KB/s | 0.0 KB/s"));
        QVERIFY(dht->minimumWidth() >= dht->sizeHint().width());
    }

    void statusBarFromALoopbackSession()
    {
        MainWindow window;
        window.show();
        QLabel* dht = statusLabel(window, 0);
        QLabel* speed = statusLabel(window, 1);
        QLabel* disk = statusLabel(window, 2);

        // A torrent the window adds downloads from a seed on loopback.
        dravik_test::SeedPeer seed;
        const dravik_test::MadeTorrent torrent = dravik_test::makeTorrent(
            TestEnvironment::root() + "/seed", "payload.bin", {}, true, 24 << 20);
        seed.seed(torrent);
        seed.limitUpload(4 << 20);
        window.openTorrent({torrent.torrentPath});
        TreeItem* item = DownloadCollectionModel::instance()->findItemByUrl(torrent.torrentPath);
        QVERIFY(item);
        lt::torrent_handle handle = TorrentManager::instance()->handleFor(item->id());
        QVERIFY(handle.is_valid());
        handle.connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});

        // The session's own figures: no DHT here, a download rate while it runs, the free
        // space of the download folder.
        QTRY_VERIFY_WITH_TIMEOUT(dht->isVisible(), 15000);
        QCOMPARE(dht->text(), QStringLiteral("DHT: 0 nodes"));
        const QRegularExpression rates("^Total DL\\|UL: (\\d+\\.\\d) KB/s \\| (\\d+\\.\\d) KB/s$");
        auto downloadRate = [&] {
            const QRegularExpressionMatch match = rates.match(speed->text());
            return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(downloadRate() > 100.0, 20000);
        const QStorageInfo volume(TestEnvironment::root() + "/dl");
        QVERIFY(disk->text().startsWith("Disk free space: "));
        const double shown = disk->text().section(' ', 3, 3).toDouble();
        QVERIFY(qAbs(shown - double(volume.bytesAvailable()) / (1 << 30)) < 0.5);
    }

    // Exit while a magnet's add-torrent question is open (a desktop's tray host reaches the
    // tray menu whatever dialog is up) closes the question unanswered: the download stays,
    // paused, with its metadata kept for the next start's question; so does one whose question
    // waits behind it. Before any other Exit of this process: after one, nothing is asked.
    void exitDuringAMagnetQuestionKeepsTheDownloads()
    {
        AddTorrentForm::installAsAddTorrentDialog();
        dravik_test::SeedPeer seed;
        QList<dravik_test::MadeTorrent> made;
        for (const QString name : {"asked", "waiting"}) {
            made << dravik_test::makeTorrent(TestEnvironment::root() + "/seed-" + name, name,
                                             {{"k.bin", 100000}, {"l.bin", 100}}, false);
            seed.seed(made.last());
        }
        MainWindow window;
        window.show();
        DownloadCollectionModel* model = DownloadCollectionModel::instance();
        QList<TreeItem*> items;
        QList<lt::torrent_handle> handles;
        const auto add = [&](const dravik_test::MadeTorrent& torrent) {
            window.openTorrent({torrent.magnet()});
            items << model->findItemByUrl(torrent.magnet());
            handles << TorrentManager::instance()->handleFor(items.last()->id());
            handles.last().connect_peer(
                {lt::make_address("127.0.0.1"), std::uint16_t(seed.port())});
        };
        add(made.at(0));

        QString asked;
        std::function<void()> exitOnceTheSecondWaits = [&] {
            const lt::torrent_status second = handles.at(1).status({});
            if (!second.has_metadata || !(second.flags & lt::torrent_flags::paused)) {
                QTimer::singleShot(10, exitOnceTheSecondWaits);
                return;
            }
            // After the second's question, handed over when its metadata came.
            QMetaObject::invokeMethod(
                &window, [&] { trayAction(window, "actionExit")->trigger(); },
                Qt::QueuedConnection);
        };
        whenModal([&](QWidget* modal) {
            asked = modal->windowTitle();
            add(made.at(1));
            exitOnceTheSecondWaits();
        });
        QVERIFY(quitsInEventLoop([] {}));
        installAddTorrentDialog(nullptr);
        QCOMPARE(asked, QStringLiteral("Add New Torrent"));
        for (int i = 0; i < made.size(); ++i) {
            QCOMPARE(model->findItemById(items.at(i)->id()), items.at(i));
            QTRY_COMPARE(items.at(i)->status(), ItemDC::ePAUSED);
            QVERIFY(handles.at(i).status({}).flags & lt::torrent_flags::paused);
            QVERIFY(QFile::exists(torrentsFolder() + made.at(i).hex() + ".torrent"));
            QVERIFY(!QFileInfo::exists(TestEnvironment::root() + "/dl/" + made.at(i).name));
            model->removeItemById(items.at(i)->id(), 0);
        }
    }

    // Links handed over by later starts that the event loop has not opened when the program
    // quits, or whose question the quit closed unanswered, go into the list all the same, without
    // the questions they would meet otherwise (several links, a torrent file) and without
    // starting.
    void handedOverLinksLeftAtTheExitAreAdded_data()
    {
        QTest::addColumn<bool>("quitDuringTheQuestion");
        QTest::newRow("not opened yet") << false;
        QTest::newRow("quit during their question") << true;
    }
    void handedOverLinksLeftAtTheExitAreAdded()
    {
        QFETCH(bool, quitDuringTheQuestion);
        AddTorrentForm::installAsAddTorrentDialog();
        const auto noDialog = qScopeGuard([] { installAddTorrentDialog(nullptr); });
        const dravik_test::MadeTorrent made = dravik_test::makeTorrent(
            TestEnvironment::root() + "/seed-exit", "at-exit", {{"m.bin", 1000}}, true);
        const QStringList links{"http://127.0.0.1:9/exit/a.iso", "http://127.0.0.1:9/exit/b.iso"};
        MainWindow window;
        window.show();
        // A question is answered by quitting, or (asked at the exit) at all, so that the test
        // goes on to say so.
        QString asked;
        QTimer answering;
        connect(&answering, &QTimer::timeout, [&] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                asked += modal->windowTitle();
                if (quitDuringTheQuestion) {
                    window.quitApplication();
                } else {
                    modal->reject();
                }
            }
        });
        answering.start(10);
        const int before = rowCount();
        onInstanceMessage(links.join('\n') + '\n' + made.torrentPath);
        if (quitDuringTheQuestion) {
            QVERIFY(quitsInEventLoop([] {}));
            QCOMPARE(asked, QStringLiteral("Add Links"));
            QCOMPARE(rowCount(), before);
            asked.clear();
        }
        addLastHandedOverLinks(&window);
        QCOMPARE(rowCount(), before + 3);
        DownloadCollectionModel* model = DownloadCollectionModel::instance();
        QList<int> ids;
        for (const QString& link : links) {
            const TreeItem* item = model->findItemByUrl(link);
            QVERIFY2(item, qPrintable(link));
            ids << item->id();
        }
        const auto* root = static_cast<TreeItem*>(model->rootItem());
        const TreeItem* torrent = root->child(root->childCount() - 1);
        QCOMPARE(torrent->downloadType(), DownloadType::TorrentFile);
        QVERIFY(TorrentManager::instance()->handleFor(torrent->id()).is_valid());
        ids << torrent->id();
        // What the event loop still had for them opens nothing more.
        QCoreApplication::processEvents();
        QCOMPARE(rowCount(), before + 3);
        QCOMPARE(asked, QString());
        QVERIFY(!window.downloadManager()->hasTasks());
        for (const int id : qAsConst(ids)) {
            model->removeItemById(id, 0);
        }
    }

    void exitQuestionOnlyWithPlainDownloads()
    {
        dravik_test::HttpTestServer server;
        dravik_test::HttpRoute stalled;
        stalled.body = QByteArray(1 << 20, 'x');
        stalled.stall = true;
        server.setRoute("/slow.bin", stalled);

        MainWindow window;
        window.show();
        utilities::writeSetting(utilities::Setting::ShowExitWarning, true);

        // No plain download: Exit quits without a question (a torrent seeding does not count).
        QVERIFY(!window.downloadManager()->hasTasks());
        // Fires inside the question's event loop if there is one, else after closeApp.
        bool asked = false;
        QTimer::singleShot(0, [&asked] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                asked = true;
                modal->reject();
            }
        });
        QVERIFY(quitsInEventLoop([&window] { window.closeApp(); }));
        QVERIFY(!window.isVisible());
        QVERIFY(!asked);

        MainWindow second;
        second.show();
        second.openTorrent({server.url("/slow.bin").toString()});
        QTRY_VERIFY(second.downloadManager()->hasTasks());

        // No: the program goes on. A second Exit while the question is open does nothing.
        int boxes = 0;
        whenModal([&](QWidget* modal) {
            ++boxes;
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box->text().contains("Are you sure you wish to exit Dravik?"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            // A second question would show here; it is counted and closed.
            QTimer::singleShot(0, [&boxes, modal] {
                QWidget* now = QApplication::activeModalWidget();
                if (now && now != modal) {
                    ++boxes;
                    qobject_cast<QDialog*>(now)->reject();
                }
            });
            second.closeApp();
            QCOMPARE(QApplication::activeModalWidget(), modal);
            box->button(QMessageBox::No)->click();
        });
        second.closeApp();
        QCOMPARE(boxes, 1);
        QVERIFY(second.isVisible());
        QVERIFY(utilities::readSetting(utilities::Setting::ShowExitWarning).toBool());

        // Yes with "Don't show this again": the question is not asked again, and the window
        // goes without announcing itself in the tray.
        whenModal([&](QWidget* modal) {
            ++boxes;
            auto* box = qobject_cast<QMessageBox*>(modal);
            box->checkBox()->setChecked(true);
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(quitsInEventLoop([&second] { second.closeApp(); }));
        QCOMPARE(boxes, 2);
        QVERIFY(!second.isVisible());
        QVERIFY(!utilities::readSetting(utilities::Setting::ShowExitWarning).toBool());
    }

    // At its smallest the window still fits the menu bar, the list with its scroll bar and the
    // status bar one below the other.
    void smallestWindowKeepsTheStatusBarClear()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSize());
        QTRY_COMPARE(window.size(), window.minimumSize());
        QTRY_VERIFY(window.statusBar()->geometry().bottom() < window.height());
        auto* list = window.findChild<QTreeView*>(QStringLiteral("listUrls"));
        QScrollBar* scroll = list->horizontalScrollBar();
        // The columns are wider than the smallest window.
        QTRY_VERIFY(scroll->isVisible());
        const QRect bar = window.statusBar()->geometry();
        const QRect scrollArea(scroll->mapTo(&window, QPoint(0, 0)), scroll->size());
        QVERIFY2(scrollArea.bottom() < bar.top(),
                 qPrintable(QStringLiteral("scroll bar ends at %1, status bar starts at %2")
                                .arg(scrollArea.bottom())
                                .arg(bar.top())));
        QVERIFY(window.centralWidget()->geometry().bottom() < bar.top());
        QVERIFY(window.menuBar()->geometry().bottom() < window.centralWidget()->geometry().top());
    }

    void openTorrentAsksForTorrentFiles()
    {
        QVERIFY(QDir().mkpath(utilities::defaultDownloadsDirectory()));
        MainWindow window;
        window.show();
        const int before = rowCount();
        QStringList filters;
        QString folder;
        whenModal([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                filters = dialog->nameFilters();
                folder = dialog->directory().absolutePath();
            }
            qobject_cast<QDialog*>(modal)->reject();
        });
        window.findChild<QPushButton*>("openTorrent")->click();
        QCOMPARE(filters, (QStringList{"Torrent Files(*.torrent)", "All(*)"}));
        QCOMPARE(folder, utilities::defaultDownloadsDirectory());
        QCOMPARE(rowCount(), before);

        // The filters are texts of the window like the others, in the user's language.
        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        const auto removeTranslator =
            qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        whenModal([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                filters = dialog->nameFilters();
            }
            qobject_cast<QDialog*>(modal)->reject();
        });
        window.findChild<QPushButton*>("openTorrent")->click();
        QCOMPARE(filters, (QStringList{"Torrent-Dateien(*.torrent)", "Alle(*)"}));
    }

    // Where the window went to the tray, a notice tells how to quit (here, without a tray, in the
    // status bar); it comes once.
    void hiddenToTrayNoticeTellsHowToQuit()
    {
        utilities::writeSetting(utilities::Setting::ShowSysTrayNotifications, true);
        utilities::writeSetting(utilities::Setting::ShowSysTrayNotificationOnHide, true);
        WindowHiddenToTray window;
        window.show();
        window.onHiddenToTray();
        const QString notice = window.statusBar()->currentMessage();
        QVERIFY2(notice.startsWith("Application Dravik is still running!"), qPrintable(notice));
        QVERIFY2(notice.endsWith("To completely exit Dravik, right-click the tray icon then click "
                                 "Exit."),
                 qPrintable(notice));
        window.statusBar()->clearMessage();
        window.onHiddenToTray();
        QVERIFY(window.statusBar()->currentMessage().isEmpty());
    }

    // My Downloads and a download's "Open in folder" hand the folder to the desktop's opener;
    // where it finds no program for folders, a message names the folder.
    void openFolderWithoutAFileManagerSaysSo_data()
    {
        QTest::addColumn<bool>("fileManager");
        QTest::addColumn<bool>("ofADownload");
        QTest::newRow("My Downloads, no file manager") << false << false;
        QTest::newRow("a download's folder, no file manager") << false << true;
        QTest::newRow("My Downloads, a file manager") << true << false;
    }

    void openFolderWithoutAFileManagerSaysSo()
    {
        QFETCH(bool, fileManager);
        QFETCH(bool, ofADownload);
        const QString folder = QDir::cleanPath(utilities::downloadFolder());
        const QString file = folder + "/<b>got.bin";
        QVERIFY(dravik_test::writeFile(file, "x"));
        const QString record = m_files + QTest::currentDataTag() + ".opened";
        const QString manager = m_files + "file-manager";
        QVERIFY(dravik_test::writeFile(manager, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                    record.toUtf8() + "\"\n"));
        QVERIFY(QFile::setPermissions(manager, QFile::permissions(manager) | QFile::ExeOwner));
        GenericDesktop desktop(fileManager ? manager : m_files + "no-such-program");

        MainWindow window;
        window.show();
        QString message;
        const auto catchMessage = [&message] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->textFormat() == Qt::PlainText ? box->text()
                                                             : "not plain text: " + box->text();
                box->accept();
            }
        };
        if (ofADownload) {
            emit window.listView()->signalOpenFolder(file);
        } else {
            window.findChild<QToolButton*>("buttonOpenFolder")->click();
        }
        if (fileManager) {
            QTRY_COMPARE(QString::fromUtf8(dravik_test::readFile(record)), folder + "\n");
            // The opener has ended, and said so, once it is no child of this process any more.
            QTRY_VERIFY(childProcesses().isEmpty());
            catchMessage();
            QCOMPARE(message, QString());
        } else {
            QTRY_VERIFY((catchMessage(), !message.isEmpty()));
            QCOMPARE(message, "No program could open the folder \"" + folder +
                                  "\". Install a file manager, or open the folder yourself.");
            QVERIFY(!QFile::exists(record));
        }
        QVERIFY(QFile::remove(file));
    }

    // The list comes back scrolled where it was left, whether the window is shown at once or
    // first from the tray (a start in the background).
    void listScrollPositionComesBack_data()
    {
        QTest::addColumn<bool>("shownLater");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("shown at start-up") << false << false;
        QTest::newRow("shown later") << true << false;
        QTest::newRow("maximized") << false << true;
    }

    void listScrollPositionComesBack()
    {
        QFETCH(bool, shownLater);
        QFETCH(bool, maximized);
        DownloadCollectionModel* model = DownloadCollectionModel::instance();
        QStringList links;
        for (int i = 0; i < 1000; ++i) {
            links << QStringLiteral("http://127.0.0.1:9/scroll/%1.bin").arg(i);
        }
        model->addItemsToModel(links, DownloadType::Unknown);
        // A wide name column scrolls the list sideways too.
        utilities::writeSetting(utilities::Setting::DownloadsHeaderSizes,
                                QStringList{"2000", "80", "73", "70", "100", "100", "80"});
        int storedX = 0;
        int storedY = 0;
        {
            MainWindow window;
            window.resize(800, 500);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.listView()->verticalScrollBar()->setValue(600);
            window.listView()->horizontalScrollBar()->setValue(300);
            storedX = window.listView()->horizontalScrollBar()->value();
            storedY = window.listView()->verticalScrollBar()->value();
            QVERIFY(storedX > 0 && storedY > 0);
            if (maximized) {
                window.showMaximized();
                QTRY_VERIFY(window.isMaximized());
            }
            window.saveWindowSettings();
        }
        {
            MainWindow window;
            window.restoreWindowSettings();
            if (shownLater) {
                // The hidden list lays its rows out meanwhile.
                QCoreApplication::processEvents();
            }
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_COMPARE(window.listView()->verticalScrollBar()->value(), storedY);
            QCOMPARE(window.listView()->horizontalScrollBar()->value(), storedX);
            QCOMPARE(window.isMaximized(), maximized);
        }
        utilities::writeSetting(utilities::Setting::DownloadsHeaderSizes, QStringList());
        for (const QString& link : qAsConst(links)) {
            model->removeItemById(model->findItemByUrl(link)->id(), 0);
        }
    }

    void windowStateRoundTrip()
    {
        {
            MainWindow window;
            window.move(40, 30);
            window.resize(800, 500);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.saveWindowSettings();
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            window.saveWindowSettings();
        }
        QSettings settings;
        QCOMPARE(settings.value("mainwindow/size").toSize(), QSize(800, 500));
        QCOMPARE(settings.value("mainwindow/maximized").toBool(), true);
        {
            // Stored maximised: restoring shows the window maximised, also for an autorun start.
            MainWindow window;
            window.setAutorun(true);
            window.restoreWindowSettings();
            QVERIFY(window.isVisible());
            QVERIFY(window.isMaximized());
        }
        // Geometry that cannot be restored: the stored position and size are used.
        settings.setValue("mainwindow/geometry", QByteArray("garbage"));
        settings.setValue("mainwindow/maximized", false);
        settings.sync();
        {
            MainWindow window;
            window.restoreWindowSettings();
            QVERIFY(!window.isVisible());
            QCOMPARE(window.size(), QSize(800, 500));
        }
    }

private:
    QString m_files;
};

DRAVIK_TEST_MAIN(TestMainWindow)

#include "tst_mainwindow.moc"
