// The add-torrent form on hybrid torrents made here: what it shows, what the user's clicks choose,
// and what the engine adds when the form is the installed question.
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrentfixture.h"
#include "tst_addtorrentform_driver.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

using dravik_test::labelText;
using dravik_test::MadeTorrent;
using dravik_test::ModalAnswerer;

namespace {

// Hybrid with 16 KiB pieces: libtorrent puts pad files between these.
const QList<QPair<QString, qint64>> kContent = {
    {"a/x.bin", 40000}, {"a/y.bin", 20000}, {"readme.txt", 5000}, {"c/deep.bin", 30000}};

// The torrent made anew from its content with a comment and a creation date (0: none).
void remake(MadeTorrent& made, const QString& comment, std::time_t created)
{
    // Builds the file list from the content folder on disk, so the files and their order come from
    // what makeTorrent wrote there.
    lt::file_storage storage;
    lt::add_files(storage, (made.contentParent + '/' + made.name).toStdString());
    // 16384-byte pieces match the 16 KiB that kContent is sized against; the pad files depend on
    // this piece size.
    lt::create_torrent creator(storage, 16384);
    creator.set_comment(comment.toUtf8().constData());
    // A creation date of 0 is the case the form shows as n/a in showsTheTorrent_data.
    creator.set_creation_date(created);
    // Piece hashes are read from the files under contentParent, so the content must already exist
    // there.
    lt::set_piece_hashes(creator, made.contentParent.toStdString());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    QFile out(made.torrentPath);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes.data(), qint64(bytes.size()));
    out.close();
    // made.info is replaced by the parsed new bytes, so the form sees the same comment and date
    // the file on disk has.
    made.info = std::make_shared<lt::torrent_info>(bytes.data(), int(bytes.size()));
}

lt::add_torrent_params paramsFor(const MadeTorrent& made, const QString& savePath, int priority)
{
    lt::add_torrent_params params;
    params.ti = made.info;
    params.save_path = savePath.toStdString();
    // Sets one priority for every file index, pads included. With 0, which is dont_download,
    // okFollowsTheChosenFiles starts with nothing checked.
    params.file_priorities.assign(size_t(made.info->num_files()),
                                  lt::download_priority_t(std::uint8_t(priority)));
    return params;
}

// The sizes of the named files (relative to the top folder).
qint64 sizeOf(const QStringList& names)
{
    // Sums only the listed kContent entries, so pad files never count, and a name not in kContent
    // adds nothing.
    qint64 total = 0;
    for (const auto& file : kContent) {
        if (names.contains(file.first)) {
            total += file.second;
        }
    }
    return total;
}

QString treePath(const QString& relative)
{
    // Turns a relative path into the '|'-separated row path passed to contentRow: "c/deep.bin"
    // becomes "top|c|deep.bin".
    return "top|" + QString(relative).replace('/', '|');
}

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* lastItem()
{
    auto* root = static_cast<TreeItem*>(model()->rootItem());
    // The newest download is the root's last child; the result is null when the model is empty.
    return root->childCount() ? root->child(root->childCount() - 1) : nullptr;
}

bool isForm(QWidget* modal)
{
    // Used by the answerer steps to tell the form apart from other modal windows, such as a
    // message box or a file dialog.
    return qobject_cast<AddTorrentForm*>(modal) != nullptr;
}

} // namespace

class TestAddTorrentForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheTorrent_data();
    void showsTheTorrent();
    void okFollowsTheChosenFiles();
    void typedFolderIsTheFolderUsed_data();
    void typedFolderIsTheFolderUsed();
    void browsedFolderIsTaken();
    void comesToTheFront();
    void opensOverTheWindowWithEveryFileInSight_data();
    void opensOverTheWindowWithEveryFileInSight();
    void uncheckedFilesAreSkippedInTheAddedTorrent();
    void cancelAddsNothing();
    void dontShowAgain_data();
    void dontShowAgain();

private:
    QString m_root;
    QString m_downloads;
    MadeTorrent m_torrent;
};

void TestAddTorrentForm::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + "/downloads";
    QVERIFY(QDir().mkpath(m_downloads));
    // Points the VideoFolder setting at the test's downloads folder before any torrent is added
    // through the model; cancelAddsNothing checks that no top folder appears there.
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    m_torrent = dravik_test::makeTorrent(m_root + "/content", "top", kContent, false);
    // num_files counts the pad files while kContent does not, so a larger count shows the pads
    // exist.
    QVERIFY(m_torrent.info->num_files() > kContent.size()); // pads are there
    // The session and the form's installation as the add-torrent question are set up once, and the
    // tests that add through the model rely on both.
    dravik_test::installLoopbackSession();
    AddTorrentForm::installAsAddTorrentDialog();
}

void TestAddTorrentForm::init()
{
    // dontShowAgain turns this setting off, so it is reset before each test; otherwise later tests
    // would not be asked.
    utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, true);
}

void TestAddTorrentForm::cleanup()
{
    // Whatever a test added goes, so the next one adds it anew rather than as a duplicate.
    auto* root = static_cast<TreeItem*>(model()->rootItem());
    while (root->childCount() > 0) {
        // Always removes child 0, since the remaining children move up after each removal.
        QVERIFY(model()->removeItemById(root->child(0)->id(), 0));
    }
    if (TorrentManager::isSessionCreated()) {
        // The session drops torrents later, so QTRY polls until none remain; the next test's add
        // of the same torrent then counts as new.
        QTRY_VERIFY(TorrentManager::instance()->session().get_torrents().empty());
    }
}

void TestAddTorrentForm::showsTheTorrent_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<qint64>("created");
    QTest::addColumn<QString>("shownComment");
    QTest::addColumn<QString>("shownDate");
    // The expected text is day/month/year with a 24-hour time, so 9 March 2024 at 07:05 shows as
    // 09/03/2024 07:05. The comment's line breaks show as single spaces.
    const QDateTime when(QDate(2024, 3, 9), QTime(7, 5));
    QTest::newRow("dated, comment of several lines")
        << "first line\nsecond line\nthird" << when.toSecsSinceEpoch()
        << "first line second line third"
        << "09/03/2024 07:05";
    QTest::newRow("no date, no comment") << QString() << qint64(0) << QString() << "n/a";
}

void TestAddTorrentForm::showsTheTorrent()
{
    QFETCH(QString, comment);
    QFETCH(qint64, created);
    MadeTorrent made = m_torrent;
    made.torrentPath = m_root + "/shown.torrent";
    // The torrent is rebuilt at its own path for each row, so the file made in initTestCase stays
    // as it was.
    remake(made, comment, std::time_t(created));
    // Priority 2 on every file leaves them all checked. The trailing slash on the save path must
    // appear in the form as given.
    lt::add_torrent_params params = paramsFor(made, m_downloads + "/", 2);

    AddTorrentForm form(&params);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Add New Torrent"));
    // The form has no close button, so only its own buttons end it.
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(labelText(&form, "lblName"), QStringLiteral("top"));
    QTEST(labelText(&form, "lblComment"), "shownComment");
    QTEST(labelText(&form, "lblDate"), "shownDate");
    // Only the files themselves count, never the pads between them.
    QCOMPARE(labelText(&form, "lblSize"), utilities::formatSize(std::uint64_t(made.payload())));
    QCOMPARE(form.findChild<QLineEdit*>("savePathLineEdit")->text(), m_downloads + "/");
    QCOMPARE(form.savePath(), m_downloads + "/");

    QTreeView* tree = dravik_test::contentTree(&form);
    for (int column = 0; column < 5; ++column) {
        // Only the first two of the five columns are shown.
        QCOMPARE(tree->isColumnHidden(column), column >= 2);
    }
    const QModelIndex top = tree->model()->index(0, 0);
    QCOMPARE(top.data().toString(), QStringLiteral("top"));
    QVERIFY(tree->isExpanded(top));
    QCOMPARE(tree->model()->rowCount(top), 3); // a, c, readme.txt: no pad shows
    QVERIFY(dravik_test::formButton(&form, QDialogButtonBox::Ok)->isEnabled());
    // A screenshot is saved only for the row with a comment, into the folder named by DRAVIK_SHOT
    // if it is set, else into the test root.
    if (!comment.isEmpty()) {
        form.grab().save(qEnvironmentVariable("DRAVIK_SHOT", m_root) + "/addtorrentform.png");
    }
}

void TestAddTorrentForm::okFollowsTheChosenFiles()
{
    // Every file skipped on the way in: there is nothing to accept yet.
    lt::add_torrent_params params = paramsFor(m_torrent, m_downloads, 0);
    AddTorrentForm form(&params);
    form.show();
    QPushButton* ok = dravik_test::formButton(&form, QDialogButtonBox::Ok);
    QTreeView* tree = dravik_test::contentTree(&form);
    QVERIFY(!ok->isEnabled());
    // With priority 0 on every file, the size shown is 0 and OK is disabled.
    QCOMPARE(labelText(&form, "lblSize"), utilities::formatSize(0));

    const QModelIndex deep = dravik_test::contentRow(tree, treePath("c/deep.bin"));
    // Checking one file makes its folders partly checked up to the top, and the size becomes that
    // file's 30000 bytes.
    dravik_test::clickCheckIndicator(tree, deep);
    QCOMPARE(dravik_test::checkState(deep), Qt::Checked);
    QVERIFY(ok->isEnabled());
    QCOMPARE(labelText(&form, "lblSize"), utilities::formatSize(30000));
    QCOMPARE(dravik_test::checkState(dravik_test::contentRow(tree, "top")), Qt::PartiallyChecked);

    // The partly checked top folder checks all at the first click and skips all at the next.
    dravik_test::clickCheckIndicator(tree, dravik_test::contentRow(tree, "top"));
    QCOMPARE(dravik_test::checkState(dravik_test::contentRow(tree, treePath("readme.txt"))),
             Qt::Checked);
    QCOMPARE(labelText(&form, "lblSize"),
             utilities::formatSize(std::uint64_t(m_torrent.payload())));
    dravik_test::clickCheckIndicator(tree, dravik_test::contentRow(tree, "top"));
    QCOMPARE(dravik_test::checkState(deep), Qt::Unchecked);
    QVERIFY(!ok->isEnabled());

    // Select All checks every file again, also under a folder that was partly checked.
    dravik_test::clickCheckIndicator(tree, dravik_test::contentRow(tree, treePath("a/y.bin")));
    QCOMPARE(dravik_test::checkState(dravik_test::contentRow(tree, "top|a")), Qt::PartiallyChecked);
    // Select None unchecks y.bin again, which disables OK, so the Select All that follows starts
    // from nothing checked.
    QTest::mouseClick(form.findChild<QPushButton*>("selectNoneButton"), Qt::LeftButton);
    QVERIFY(!ok->isEnabled());
    QTest::mouseClick(form.findChild<QPushButton*>("selectAllButton"), Qt::LeftButton);
    QVERIFY(ok->isEnabled());
    for (const auto& file : kContent) {
        QCOMPARE(dravik_test::checkState(dravik_test::contentRow(tree, treePath(file.first))),
                 Qt::Checked);
    }
    // The expected size is the four kContent files, the same total as payload() above, without
    // pads.
    QCOMPARE(labelText(&form, "lblSize"),
             utilities::formatSize(
                 std::uint64_t(sizeOf({"a/x.bin", "a/y.bin", "readme.txt", "c/deep.bin"}))));

    // Cancel always works, and leaves the parameters alone.
    QTest::mouseClick(dravik_test::formButton(&form, QDialogButtonBox::Cancel), Qt::LeftButton);
    // result() reads Rejected after the Cancel click, even though the form was shown without exec.
    QCOMPARE(form.result(), int(QDialog::Rejected));
    // Every file started at 0, so file 0 still being dont_download shows that Select All's choice
    // was not written back into params.
    QCOMPARE(params.file_priorities[0], lt::dont_download);
}

void TestAddTorrentForm::typedFolderIsTheFolderUsed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("usable");
    const QString root = dravik_test::TestEnvironment::root();
    // Creates an empty regular file named blocker, so no folder can be created below it. The data
    // function runs before its test rows, so the file exists when they run.
    QFile blocker(root + "/blocker");
    blocker.open(QIODevice::WriteOnly);
    QTest::newRow("missing folder is made") << root + "/typed/new/deeper" << true;
    QTest::newRow("existing folder") << root + "/downloads" << true;
    QTest::newRow("below a regular file") << root + "/blocker/dl" << false;
    QTest::newRow("relative") << QStringLiteral("relative/dl") << false;
    // An empty path, like a relative one or one below a file, must be refused.
    QTest::newRow("empty") << QString() << false;
}

void TestAddTorrentForm::typedFolderIsTheFolderUsed()
{
    QFETCH(QString, typed);
    QFETCH(bool, usable);
    // The form starts on m_downloads, and a refused path must leave params.save_path there.
    lt::add_torrent_params params = paramsFor(m_torrent, m_downloads, 2);
    AddTorrentForm form(&params);

    QString refusal;
    bool openAfterRefusal = false;
    ModalAnswerer answerer;
    // The steps answer the modal windows in order. The form gets the typed path and OK. For a
    // refused path, the message box is then read and closed, and the form, which comes up again,
    // is cancelled.
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        dravik_test::typeSavePath(modal, typed);
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    if (!usable) {
        answerer.then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                return false;
            }
            refusal = box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        answerer.then([&](QWidget* modal) {
            if (modal != &form) {
                return false;
            }
            // Recorded to show that OK with a refused path did not close the form.
            openAfterRefusal = form.isVisible();
            dravik_test::formButton(modal, QDialogButtonBox::Cancel)->click();
            return true;
        });
    }
    // exec blocks while the answerer's steps drive the form; done() then confirms that every step
    // ran.
    const int result = form.exec();
    QVERIFY(answerer.done());
    if (usable) {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(params.save_path), typed);
        QVERIFY(QFileInfo(typed).isDir());
    } else {
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(openAfterRefusal);
        QVERIFY(!refusal.isEmpty());
        // The refusal must name the path, except for empty or relative input, whose text need not
        // appear.
        QVERIFY2(typed.isEmpty() || !QDir::isAbsolutePath(typed) || refusal.contains(typed),
                 qPrintable(refusal));
        QCOMPARE(QString::fromStdString(params.save_path), m_downloads);
        // A refused path must not exist afterwards; the empty path is let through, since it names
        // nothing on disk.
        QVERIFY(!QFileInfo::exists(typed) || typed.isEmpty());
    }
}

void TestAddTorrentForm::browsedFolderIsTaken()
{
    const QString chosen = m_root + "/browsed";
    QVERIFY(QDir().mkpath(chosen));
    lt::add_torrent_params params = paramsFor(m_torrent, m_downloads, 2);
    AddTorrentForm form(&params);

    QString startedAt;
    ModalAnswerer answerer;
    // The browse button opens a file dialog. The next step records where it started, moves it to
    // the chosen folder and accepts it, and the last step presses OK on the form.
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        QTest::mouseClick(modal->findChild<QPushButton*>("savePathButton"), Qt::LeftButton);
        return true;
    });
    answerer.then([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) {
            return false;
        }
        startedAt = chooser->directory().absolutePath();
        chooser->setDirectory(chosen);
        QMetaObject::invokeMethod(chooser, "accept");
        return true;
    });
    answerer.then([&](QWidget* modal) {
        if (modal != &form) {
            return false;
        }
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    // The file dialog must start at /home, whatever the form's current save path is.
    QCOMPARE(startedAt, QStringLiteral("/home"));
    // The browsed folder must reach both the line edit and params.save_path.
    QCOMPARE(form.findChild<QLineEdit*>("savePathLineEdit")->text(), chosen);
    QCOMPARE(QString::fromStdString(params.save_path), chosen);
}

void TestAddTorrentForm::comesToTheFront()
{
    // Another window is in front, and the form itself starts minimised.
    QWidget other;
    other.show();
    other.activateWindow();
    // QTRY waits until the window system has made the other window active, before the form is run.
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    lt::add_torrent_params params = paramsFor(m_torrent, m_downloads, 2);
    AddTorrentForm form(&params);
    form.setWindowState(Qt::WindowMinimized);

    bool minimised = true;
    QWidget* active = nullptr;
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        // The step acts only once the form is both the modal and the active window. A form that
        // never comes to the front leaves this step unanswered, and answerer.done() fails.
        if (modal != &form || QApplication::activeWindow() != &form) {
            return false;
        }
        minimised = form.isMinimized();
        active = QApplication::activeWindow();
        // reject ends exec; the state recorded above is what shows that the form raised itself
        // from minimised.
        form.reject();
        return true;
    });
    form.exec();
    QVERIFY(answerer.done());
    QVERIFY(!minimised);
    QCOMPARE(active, &form);
}

void TestAddTorrentForm::opensOverTheWindowWithEveryFileInSight_data()
{
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("window shown") << true;
    // A torrent given at start-up is asked about before the window first shows.
    QTest::newRow("window not shown yet") << false;
}

// The question comes up over the main window, or in the middle of the screen while that window
// is not on it, and shows a folder of five files without scrolling.
void TestAddTorrentForm::opensOverTheWindowWithEveryFileInSight()
{
    QFETCH(bool, windowShown);
    const MadeTorrent five = dravik_test::makeTorrent(
        m_root + "/five-" + QTest::currentDataTag(), "five",
        {{"1.bin", 1000}, {"2.bin", 2000}, {"3.bin", 3000}, {"4.bin", 4000}, {"5.bin", 5000}},
        false);
    QMainWindow window;
    // A fixed geometry gives the main window a known frame centre to compare with.
    window.setGeometry(140, 60, 620, 500);
    if (windowShown) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QPoint formCentre;
    int scrollRange = -1;
    int rows = 0;
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        // The frame centre is taken while the form is up, before Cancel closes it.
        formCentre = modal->frameGeometry().center();
        QTreeView* tree = dravik_test::contentTree(modal);
        scrollRange = tree->verticalScrollBar()->maximum();
        for (QModelIndex row = tree->model()->index(0, 0); row.isValid();
             row = tree->indexBelow(row)) {
            // A row counts only if its whole rect lies inside the viewport. Walking with
            // indexBelow visits only rows that are expanded.
            rows += tree->viewport()->rect().contains(tree->visualRect(row)) ? 1 : 0;
        }
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Cancel), Qt::LeftButton);
        return true;
    });
    // Adding through the model raises the form, which initTestCase installed as the question.
    model()->addItemsToModel({five.torrentPath}, DownloadType::Unknown);
    QVERIFY(answerer.done());
    const QPoint expected = windowShown
                                ? window.frameGeometry().center()
                                : QGuiApplication::primaryScreen()->availableGeometry().center();
    // Within a frame's width: the form's own is not known before it shows.
    QVERIFY2((formCentre - expected).manhattanLength() <= 4,
             qPrintable(QStringLiteral("centred at %1,%2 rather than %3,%4")
                            .arg(formCentre.x())
                            .arg(formCentre.y())
                            .arg(expected.x())
                            .arg(expected.y())));
    QCOMPARE(rows, 6); // the folder and its five files
    // A scroll range of 0 means that nothing is hidden below the view.
    QCOMPARE(scrollRange, 0);
}

void TestAddTorrentForm::uncheckedFilesAreSkippedInTheAddedTorrent()
{
    // Two of the four files are unchecked, leaving a/y.bin and c/deep.bin, so the size shown
    // should be 20000 + 30000 = 50000 bytes.
    const QStringList unchecked = {"a/x.bin", "readme.txt"};
    QString sizeShown;
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        QTreeView* tree = dravik_test::contentTree(modal);
        for (const QString& name : unchecked) {
            dravik_test::clickCheckIndicator(tree, dravik_test::contentRow(tree, treePath(name)));
        }
        sizeShown = labelText(modal, "lblSize");
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    // The row count is taken before adding, so OK must add exactly one row.
    const int rows = model()->rowCount();
    model()->addItemsToModel({m_torrent.torrentPath}, DownloadType::Unknown);
    QVERIFY(answerer.done());
    QCOMPARE(model()->rowCount(), rows + 1);
    QCOMPARE(sizeShown, utilities::formatSize(std::uint64_t(sizeOf({"a/y.bin", "c/deep.bin"}))));

    // The new download is found by the id of the root's last child.
    const lt::torrent_handle handle = TorrentManager::instance()->handleFor(lastItem()->id());
    QVERIFY(handle.is_valid());
    const std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
    QCOMPARE(int(priorities.size()), m_torrent.info->num_files());
    const lt::file_storage& files = m_torrent.info->files();
    for (const lt::file_index_t i : files.file_range()) {
        const QString path = QString::fromStdString(files.file_path(i));
        const bool skipped =
            files.pad_file_at(i) || unchecked.contains(path.mid(m_torrent.name.size() + 1));
        // Skipped files must have priority 0 and every other file 2.
        QCOMPARE(int(static_cast<std::uint8_t>(priorities[size_t(static_cast<int>(i))])),
                 skipped ? 0 : 2);
    }
}

void TestAddTorrentForm::cancelAddsNothing()
{
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Cancel), Qt::LeftButton);
        return true;
    });
    const int rows = model()->rowCount();
    model()->addItemsToModel({m_torrent.torrentPath}, DownloadType::Unknown);
    QVERIFY(answerer.done());
    QCOMPARE(model()->rowCount(), rows);
    // Nothing of the torrent may remain: it is not in the session, no .torrent copy is in the
    // torrents folder, and no top folder is under downloads.
    QVERIFY(!TorrentManager::instance()->session().find_torrent(m_torrent.v1()).is_valid());
    QVERIFY(!QFile::exists(torrentsFolder() + m_torrent.hex() + ".torrent"));
    QVERIFY(!QFileInfo::exists(m_downloads + "/top"));
}

void TestAddTorrentForm::dontShowAgain_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("askedNextTime");
    // Ok with the box ticked turns the question off, while Cancel keeps it on even with the box
    // ticked.
    QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << false;
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << true;
}

void TestAddTorrentForm::dontShowAgain()
{
    QFETCH(int, button);
    QFETCH(bool, askedNextTime);
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        dravik_test::clickCheckBox(modal->findChild<QCheckBox*>("checkBoxDontShowAgain"));
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
        return true;
    });
    model()->addItemsToModel({m_torrent.torrentPath}, DownloadType::Unknown);
    QVERIFY(answerer.done());
    QCOMPARE(utilities::readSetting(utilities::Setting::ShowAddTorrentDialog).toBool(),
             askedNextTime);
    // Only the form came up as a modal during this add.
    QCOMPARE(answerer.modalsSeen(), 1);

    // The next torrent file is asked about, or added at once.
    MadeTorrent next = dravik_test::makeTorrent(m_root + "/next-" + QTest::currentDataTag(),
                                                "next.bin", {}, false, 30000);
    // A step to answer the form is added only when the question stays on; otherwise the add must
    // go through with no modal.
    if (askedNextTime) {
        answerer.then([&](QWidget* modal) {
            if (!isForm(modal)) {
                return false;
            }
            QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
            return true;
        });
    }
    const int rows = model()->rowCount();
    model()->addItemsToModel({next.torrentPath}, DownloadType::Unknown);
    QVERIFY(answerer.done());
    // The count of modals seen grows only if the form was asked again.
    QCOMPARE(answerer.modalsSeen(), askedNextTime ? 2 : 1);
    QCOMPARE(model()->rowCount(), rows + 1);
}

DRAVIK_TEST_MAIN(TestAddTorrentForm)
#include "tst_addtorrentform.moc"
