// The add-torrent form asked when a magnet link's metadata arrives, on the program's own torrent
// session and a seeding peer on loopback.
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "torrentfixture.h"
#include "tst_addtorrentform_driver.h"

#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>

#include <libtorrent/torrent_status.hpp>

using dravik_test::MadeTorrent;
using dravik_test::ModalAnswerer;

namespace {

// Milliseconds allowed for each wait on a transfer or on the question: finding the seed, getting
// metadata and finishing the download.
const int kTransferTimeout = 30000;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

// Returns the newest top-level row, or null when the root has none. addAndStart relies on this
// being the item that addItemsToModel has just appended.
TreeItem* lastItem()
{
    auto* root = static_cast<TreeItem*>(model()->rootItem());
    return root->childCount() ? root->child(root->childCount() - 1) : nullptr;
}

lt::torrent_handle handleOf(int id)
{
    return TorrentManager::instance()->handleFor(id);
}

// Steps use this to refuse any other modal window, such as a message box. Returning false keeps
// the step at the front, so ModalAnswerer offers it again on its next poll.
bool isForm(QWidget* modal)
{
    return qobject_cast<AddTorrentForm*>(modal) != nullptr;
}

// Counts the visible add-torrent forms among the top-level widgets. A count of 1 shows that a
// second question was not opened beside the first.
int openForms()
{
    int forms = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        forms += qobject_cast<AddTorrentForm*>(widget) && widget->isVisible() ? 1 : 0;
    }
    return forms;
}

// Builds a step that presses one standard button on the form and waits while anything else is in
// front.
ModalAnswerer::Step press(QDialogButtonBox::StandardButton button)
{
    return [button](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        QTest::mouseClick(dravik_test::formButton(modal, button), Qt::LeftButton);
        return true;
    };
}

} // namespace

class TestAddTorrentFormMagnet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptedDownloadsIntoTheChosenFolder();
    void clashInTheChosenFolderKeepsTheQuestionOpen_data();
    void clashInTheChosenFolderKeepsTheQuestionOpen();
    void cancelRemovesTheItemAndLeavesNoFiles();
    void metadataDuringAnOpenQuestionIsAskedNext();

private:
    // Adds the magnet link as the user does and lets it find the seed.
    int addAndStart(const MadeTorrent& made);

    QString m_root;
    QString m_downloads;
    std::unique_ptr<dravik_test::SeedPeer> m_seed;
};

// The downloads folder becomes the VideoFolder setting, and later tests check it as the default
// save folder. The form is installed as the add-torrent dialog before any magnet is added, so
// every arriving metadata is asked about.
void TestAddTorrentFormMagnet::initTestCase()
{
    m_root = dravik_test::TestEnvironment::root();
    m_downloads = m_root + "/downloads";
    QVERIFY(QDir().mkpath(m_downloads));
    utilities::writeSetting(utilities::Setting::VideoFolder, m_downloads);
    dravik_test::installLoopbackSession();
    AddTorrentForm::installAsAddTorrentDialog();
    m_seed = std::make_unique<dravik_test::SeedPeer>();
}

// The seed must hold the torrent before the magnet is added. connect_peer then points the new
// handle straight at the seed's loopback port, so metadata and data come only from it.
int TestAddTorrentFormMagnet::addAndStart(const MadeTorrent& made)
{
    m_seed->seed(made);
    model()->addItemsToModel({made.magnet()}, DownloadType::Unknown);
    TreeItem* item = lastItem();
    item->setStatus(ItemDC::eSTARTING);
    TorrentManager::instance()->resumeTorrent(item->id());
    handleOf(item->id())
        .connect_peer({lt::make_address("127.0.0.1"), std::uint16_t(m_seed->port())});
    return item->id();
}

void TestAddTorrentFormMagnet::acceptedDownloadsIntoTheChosenFolder()
{
    const MadeTorrent made = dravik_test::makeTorrent(
        m_root + "/seed-accepted", "accepted", {{"one.bin", 100000}, {"two.bin", 50000}}, false);
    // Not there yet: accepting makes it.
    const QString chosen = m_root + "/chosen/by/typing";

    QString nameShown;
    bool wasPaused = false;
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        nameShown = dravik_test::labelText(modal, "lblName");
        // Read from the engine while the form is still open. A set paused flag means no data has
        // been written before a folder is chosen.
        wasPaused = bool(handleOf(lastItem()->id()).status({}).flags & lt::torrent_flags::paused);
        dravik_test::typeSavePath(modal, chosen);
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    const int id = addAndStart(made);
    TreeItem* item = model()->findItemById(id);
    // done() turns true only once the single step has returned true, which happens after it clicks
    // OK.
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), kTransferTimeout);
    QCOMPARE(nameShown, QStringLiteral("accepted"));
    QVERIFY(wasPaused); // nothing is written before the folder is chosen

    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(made, chosen));
    QCOMPARE(QDir::cleanPath(item->torrentSavePath()), chosen);
    QVERIFY(!QFileInfo::exists(m_downloads + "/accepted"));
    // After acceptance the item counts as a torrent file. It holds one priority per file, and the
    // .torrent is stored under the torrents folder, named by the info-hash hex.
    QCOMPARE(item->downloadType(), DownloadType::TorrentFile);
    QCOMPARE(item->torrentFilesPriorities().size(), made.info->num_files());
    QVERIFY(QFile::exists(torrentsFolder() + made.hex() + ".torrent"));
}

// "two.bin" puts the user's file at chosen/<name>/two.bin. The empty tag puts a plain file at
// chosen/<name>, where the torrent's top folder would go.
void TestAddTorrentFormMagnet::clashInTheChosenFolderKeepsTheQuestionOpen_data()
{
    QTest::addColumn<QString>("taken"); // what the chosen folder already holds
    QTest::newRow("one of its files") << "two.bin";
    QTest::newRow("a file where its folder goes") << "";
}

// The engine never moves a torrent over files already in the target: the question says so and
// stays open, rather than leave the download behind in the default folder.
void TestAddTorrentFormMagnet::clashInTheChosenFolderKeepsTheQuestionOpen()
{
    QFETCH(QString, taken);
    // The data tag with its spaces replaced, so "one of its files" gives "clash-one-of-its-files".
    const QString name = QStringLiteral("clash-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const MadeTorrent made = dravik_test::makeTorrent(
        m_root + "/seed-" + name, name, {{"one.bin", 70000}, {"two.bin", 30000}}, false);
    const QString chosen = m_root + "/taken-" + name;
    // For the "two.bin" row this is <chosen>/clash-one-of-its-files/two.bin. For the empty row it
    // is <chosen>/clash-a-file-where-its-folder-goes itself.
    const QString users = chosen + '/' + name + (taken.isEmpty() ? "" : '/' + taken);
    QVERIFY(QDir().mkpath(QFileInfo(users).path()));
    QVERIFY(dravik_test::writeFile(users, "the user's own file"));
    const QString free = m_root + "/free-" + name;

    QString refusal;
    bool plainText = false;
    bool stillAsked = false;
    ModalAnswerer answerer;
    // Three steps run in order: type the clashing folder and press OK; read and close the refusal
    // box; then, back on the form, choose a free folder.
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        dravik_test::typeSavePath(modal, chosen);
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    answerer.then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            return false;
        }
        refusal = box->text();
        // Plain text shows both paths exactly as they are, so a path that looks like markup is not
        // rendered.
        plainText = box->textFormat() == Qt::PlainText;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        // This is the same question, still visible after the refusal, and not a new form.
        stillAsked = modal->isVisible();
        dravik_test::typeSavePath(modal, free);
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    const int id = addAndStart(made);
    TreeItem* item = model()->findItemById(id);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), kTransferTimeout);
    // The name of what blocks the move: the torrent's folder, or the folder plus the clashing
    // file.
    const QString clash = name + (taken.isEmpty() ? "" : '/' + taken);
    QCOMPARE(refusal, QStringLiteral("The folder \"%1\" already holds \"%2\", where this torrent "
                                     "puts a file of its own. Please choose another folder.")
                          .arg(chosen, clash));
    QVERIFY(plainText);
    QVERIFY(stillAsked);

    QTRY_COMPARE_WITH_TIMEOUT(item->status(), ItemDC::eSEEDING, kTransferTimeout);
    QVERIFY(dravik_test::sameContent(made, free));
    QCOMPARE(QDir::cleanPath(item->torrentSavePath()), free);
    // The user's file must be untouched, and nothing may be left behind in the default folder.
    QCOMPARE(dravik_test::readFile(users), QByteArray("the user's own file"));
    QVERIFY(!QFileInfo::exists(m_downloads + '/' + name));
}

void TestAddTorrentFormMagnet::cancelRemovesTheItemAndLeavesNoFiles()
{
    const MadeTorrent made = dravik_test::makeTorrent(m_root + "/seed-refused", "refused",
                                                      {{"r.bin", 60000}, {"s.bin", 1000}}, false);
    ModalAnswerer answerer;
    answerer.then(press(QDialogButtonBox::Cancel));
    // Connected before the item is added, so an early emission is not missed.
    QSignalSpy deleted(model(), &DownloadCollectionModel::signalDeleteURLFromModel);
    const int id = addAndStart(made);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), kTransferTimeout);
    QTRY_COMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().at(0).toInt(), id);
    QVERIFY(!model()->findItemById(id));
    // The engine drops the torrent after the item is removed, so this waits until its v1 hash no
    // longer finds a handle.
    QTRY_VERIFY(!TorrentManager::instance()->session().find_torrent(made.v1()).is_valid());
    QVERIFY(!QFileInfo::exists(m_downloads + "/refused"));
    QVERIFY(!QFile::exists(torrentsFolder() + made.hex() + ".torrent"));
}

// The first question stays open while two more magnets get their metadata. One of them has its
// item removed while it waits, and the other is asked only after the first question closes.
void TestAddTorrentFormMagnet::metadataDuringAnOpenQuestionIsAskedNext()
{
    const MadeTorrent first = dravik_test::makeTorrent(m_root + "/seed-first", "first",
                                                       {{"f.bin", 40000}, {"g.bin", 100}}, false);
    const MadeTorrent second = dravik_test::makeTorrent(m_root + "/seed-second", "second",
                                                        {{"h.bin", 30000}, {"i.bin", 100}}, false);
    // Its item is removed while it waits: it is never asked about.
    const MadeTorrent gone = dravik_test::makeTorrent(m_root + "/seed-gone", "gone",
                                                      {{"j.bin", 30000}, {"k.bin", 100}}, false);
    int secondId = -1;
    int goneId = -1;
    lt::torrent_handle goneHandle;
    QString firstAsked;
    QString secondAsked;
    int formsWhileWaiting = 0;
    bool secondPausedWhileWaiting = false;
    ModalAnswerer answerer;
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        firstAsked = dravik_test::labelText(modal, "lblName");
        // The step runs again on every poll while it returns false. This guard adds the second and
        // the gone magnets only once.
        if (secondId < 0) {
            secondId = addAndStart(second);
            goneId = addAndStart(gone);
            goneHandle = handleOf(goneId);
        }
        // Returning false keeps the first form open. The poll runs the step again until every
        // condition below holds.
        const lt::torrent_status status = handleOf(secondId).status({});
        // Keep this question open until the others' metadata is here.
        if (!status.has_metadata) {
            return false;
        }
        // The item is removed only after its metadata is here, so its question was already
        // waiting. The step then waits until the engine has also dropped its handle.
        if (model()->findItemById(goneId)) {
            if (!goneHandle.status({}).has_metadata) {
                return false;
            }
            model()->removeItemById(goneId, 1);
        }
        if (goneHandle.is_valid()) {
            return false;
        }
        // Counted while the second magnet's question is pending. A value of 1 means it was held
        // back rather than shown.
        formsWhileWaiting = openForms();
        secondPausedWhileWaiting = bool(status.flags & lt::torrent_flags::paused);
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Ok), Qt::LeftButton);
        return true;
    });
    answerer.then([&](QWidget* modal) {
        if (!isForm(modal)) {
            return false;
        }
        secondAsked = dravik_test::labelText(modal, "lblName");
        QTest::mouseClick(dravik_test::formButton(modal, QDialogButtonBox::Cancel), Qt::LeftButton);
        return true;
    });
    QSignalSpy moved(TorrentsListener::instance(), &TorrentsListener::torrentMoved);
    const int firstId = addAndStart(first);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), kTransferTimeout);
    QCOMPARE(firstAsked, QStringLiteral("first"));
    QCOMPARE(formsWhileWaiting, 1);
    QVERIFY(secondPausedWhileWaiting);
    QCOMPARE(secondAsked, QStringLiteral("second"));
    // Only two distinct modal windows appeared, the first form and the second, so the removed item
    // was never asked about.
    QCOMPARE(answerer.modalsSeen(), 2);

    // Cancelling the second question removes its item.
    QTRY_VERIFY(!model()->findItemById(secondId));
    QTRY_COMPARE_WITH_TIMEOUT(model()->findItemById(firstId)->status(), ItemDC::eSEEDING,
                              kTransferTimeout);
    // The first magnet's data is in the default folder, where it started.
    QVERIFY(dravik_test::sameContent(first, m_downloads));
    // Accepted in the folder it was in: nothing was moved.
    QCOMPARE(moved.count(), 0);
    QVERIFY(!QFileInfo::exists(m_downloads + "/second"));
    QVERIFY(!QFileInfo::exists(m_downloads + "/gone"));
}

DRAVIK_TEST_MAIN(TestAddTorrentFormMagnet)
#include "tst_addtorrentform_magnet.moc"
