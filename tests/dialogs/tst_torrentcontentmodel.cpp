/*
 * Exercises TorrentContentModel and TorrentContentFilterModel against a hybrid torrent built once
 * per run in a temporary directory, whose payload files have pad files placed between them. Before
 * each test, init() builds a fresh filter model and its inner model, attaches a
 * QAbstractItemModelTester to each, and loads the torrent's file storage in the downloading state.
 * Helpers find tree items by a '|'-separated path of display names and turn them back into model
 * indexes. Other helpers build expected per-file-index priority vectors with pads at 0, which
 * tests compare with what the model hands out. Later sections cover progress, check-state and
 * priority propagation, bulk updates, filtering, disk paths and clearing.
 */
#include "dialogs/contenttreeitem.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "support/testmain.h"
#include "torrentfixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>

#include <memory>

namespace {

using Priorities = std::vector<int>;

// Hybrid, so libtorrent puts pad files between the payload files.
const QList<QPair<QString, qint64>> kContent = {
    {"a/x.bin", 40000},   {"a/y.bin", 20000}, {"a/.unwanted/b.txt", 100},
    {"readme.txt", 5000}, {"empty.txt", 0},   {"c/d/deep.bin", 30000},
};

} // namespace

// Each test runs against a fresh model from init(), so edits made in one test never reach the
// next; only m_torrent and m_dir live for the whole run.
class TestTorrentContentModel : public QObject
{
    Q_OBJECT

private:
    // Holds the generated torrent's payload and serves as the save path; initTestCase() fills it
    // once.
    QTemporaryDir m_dir;
    // The torrent built in initTestCase(); its file storage includes pad files, so file indices
    // outnumber the entries of kContent.
    dravik_test::MadeTorrent m_torrent;
    // Recreated in init() and reset in cleanup(); model() reaches the content model through it.
    std::unique_ptr<TorrentContentFilterModel> m_filter;
    // Runs Qt's structural checks on the inner model for the life of each test and fails the test
    // through QtTest on any breach.
    std::unique_ptr<QAbstractItemModelTester> m_modelTester;
    std::unique_ptr<QAbstractItemModelTester> m_filterTester;

    // Every helper goes through this accessor, so helpers must not be called after cleanup() has
    // reset m_filter.
    TorrentContentModel* model() const { return m_filter->model(); }

    // The item at a path of display names below the root, or null.
    ContentTreeItem* item(const QString& namePath) const
    {
        // Starts invalid, so the first name is looked up among the root's rows.
        QModelIndex index;
        // Each step searches only the rows under the index found so far, so a display name that
        // itself contains '|' cannot be reached.
        for (const QString& name : namePath.split('|')) {
            const QModelIndexList found = model()->match(
                model()->index(0, 0, index), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            // A missing name yields null. Requiring the parent to match keeps a same-named row
            // elsewhere from being taken.
            if (found.isEmpty() || found.first().parent() != index) {
                return nullptr;
            }
            index = found.first();
        }
        return model()->itemAt(index);
    }

    // Rebuilds a model index by climbing parents recursively. The root item and null both map to
    // the invalid index, which ends the recursion.
    QModelIndex indexOf(const ContentTreeItem* target, int column = 0) const
    {
        if (!target || target->type() == ContentTreeItem::Root) {
            return QModelIndex();
        }
        const QModelIndex parent = indexOf(target->parent());
        // Only the leaf gets the requested column; every ancestor uses column 0, as index parents
        // must.
        return model()->index(target->row(), column, parent);
    }

    // Maps a path relative to the "top" folder, such as "a/x.bin", to its libtorrent file index,
    // counting pads.
    int fileIndex(const QString& relative) const
    {
        const lt::file_storage& files = m_torrent.info->files();
        for (const lt::file_index_t i : files.file_range()) {
            if (QString::fromStdString(files.file_path(i)) == "top/" + relative) {
                return int(static_cast<int>(i));
            }
        }
        // A path that is not found returns -1, and callers that cast it to size_t would index out
        // of range.
        return -1;
    }

    // Counts pad files too, so this is the length every per-file vector must have.
    int numFiles() const { return m_torrent.info->num_files(); }

    // A priority for every file index, `value` for the named ones, 2 for the others and 0 for
    // the pads.
    Priorities priorities(const QStringList& names, int value) const
    {
        Priorities result;
        const lt::file_storage& files = m_torrent.info->files();
        for (const lt::file_index_t i : files.file_range()) {
            // mid(4) drops the "top/" prefix, so "top/a/x.bin" becomes "a/x.bin" and can be
            // compared with the names given.
            const QString path = QString::fromStdString(files.file_path(i)).mid(4);
            // For example, priorities({"a/x.bin"}, 0) puts 0 at x.bin's index, 0 at each pad and 2
            // everywhere else.
            result.push_back(files.pad_file_at(i) ? 0 : (names.contains(path) ? value : 2));
        }
        return result;
    }

    // Reads the model's per-file-index priorities back as plain ints so they compare directly with
    // priorities().
    Priorities current() const
    {
        Priorities result;
        model()->getFilesPriorities(result);
        return result;
    }

private slots:
    void initTestCase()
    {
        // The last argument leaves the torrent hybrid, which the test in
        // treeHidesPadsButKeepsTheirSlots relies on to get pad files.
        m_torrent = dravik_test::makeTorrent(m_dir.path(), "top", kContent, false);
        QVERIFY(m_torrent.info);
        // QSignalSpy can only record layoutChanged if its argument types are registered metatypes.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    void init()
    {
        m_filter = std::make_unique<TorrentContentFilterModel>();
        // Both testers are attached before any data is loaded, so they also check the rows
        // inserted by setupModelData().
        m_modelTester = std::make_unique<QAbstractItemModelTester>(
            model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_filterTester = std::make_unique<QAbstractItemModelTester>(
            m_filter.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Sets the save path before the tree is built; diskPathAndToolTip later overrides it.
        model()->setSavePath(m_dir.path());
        lt::torrent_status status;
        status.state = lt::torrent_status::downloading;
        // Passing a downloading status is why files start as "Downloading" here. singleFileTorrent
        // omits it and gets "Queued".
        model()->setupModelData(m_torrent.info->files(), status);
    }

    void cleanup()
    {
        // The testers watch models reached through m_filter, so they are dropped before it.
        m_filterTester.reset();
        m_modelTester.reset();
        m_filter.reset();
    }

    void treeHidesPadsButKeepsTheirSlots()
    {
        const lt::file_storage& files = m_torrent.info->files();
        int pads = 0;
        for (const lt::file_index_t i : files.file_range()) {
            pads += files.pad_file_at(i) ? 1 : 0;
        }
        // If no pads existed, the later checks on slots and vector lengths would prove nothing
        // about pad handling.
        QVERIFY2(pads > 0, "a hybrid torrent of several files has pad files");

        QCOMPARE(model()->rowCount(), 1);
        ContentTreeItem* top = item("top");
        QVERIFY(top);
        QStringList names;
        for (int row = 0; row < top->childCount(); ++row) {
            names << top->child(row)->name();
        }
        names.sort();
        QCOMPARE(names, QStringList({"a", "c", "empty.txt", "readme.txt"}));
        // Pads are hidden, so the top size is the payload sum alone: 40000+20000+100+5000+0+30000
        // = 95100.
        QCOMPARE(top->size(), quint64(m_torrent.payload()));

        // ".unwanted" makes no folder, but the file keeps it in its path.
        ContentTreeItem* b = item("top|a|b.txt");
        QVERIFY(b);
        QCOMPARE(b->path(), QStringLiteral("top/a/.unwanted/b.txt"));
        // The size of "a" is 40000 + 20000 + 100 = 60100, because b.txt is counted under "a" even
        // without its own folder.
        QCOMPARE(item("top|a")->size(), quint64(60100));
        QCOMPARE(item("top|c|d")->path(), QStringLiteral("top/c/d"));
        QCOMPARE(item("top|c|d|deep.bin")->path(), QStringLiteral("top/c/d/deep.bin"));

        // The vector still has one slot per file index, pads included, and every pad reports 0.
        const Priorities all = current();
        QCOMPARE(int(all.size()), numFiles());
        QCOMPARE(all, priorities({}, 2));
    }

    void statusAndProgress()
    {
        QCOMPARE(item("top|a|x.bin")->data(ContentTreeItem::StatusColumn).toString(),
                 QStringLiteral("Downloading"));
        // Progress vectors are indexed by libtorrent file index, so the pad slots stay 0 and only
        // the named files get bytes.
        std::vector<std::int64_t> done(size_t(numFiles()), 0);
        done[size_t(fileIndex("a/x.bin"))] = 10000;
        done[size_t(fileIndex("a/y.bin"))] = 20000;
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        model()->updateFilesProgress(done);
        // A whole progress report produces a single dataChanged signal rather than one per file.
        QCOMPARE(changed.count(), 1);

        // 10000 of 40000 bytes gives 0.25, and y.bin at 20000 of 20000 reads "Complete".
        QCOMPARE(item("top|a|x.bin")->data(ContentTreeItem::ProgressColumn).toFloat(), 0.25f);
        QCOMPARE(item("top|a|y.bin")->data(ContentTreeItem::StatusColumn).toString(),
                 QStringLiteral("Complete"));
        // Folder progress is done over size: (10000 + 20000 + 0) / 60100.
        QCOMPARE(item("top|a")->data(ContentTreeItem::ProgressColumn).toFloat(),
                 float(30000.0 / 60100.0));
        // An empty file is complete from the start of any report.
        QCOMPARE(item("top|empty.txt")->data(ContentTreeItem::ProgressColumn).toFloat(), 1.0f);

        // Skipping x.bin: the folder shows the rest only; x.bin shows no progress.
        QVERIFY(model()->setData(indexOf(item("top|a|x.bin")), Qt::Unchecked, Qt::CheckStateRole));
        // A skipped file reports -1 progress and "Paused" status.
        QCOMPARE(item("top|a|x.bin")->data(ContentTreeItem::ProgressColumn).toFloat(), -1.0f);
        QCOMPARE(item("top|a|x.bin")->data(ContentTreeItem::StatusColumn).toString(),
                 QStringLiteral("Paused"));
        // Skipped files leave folder sizes, so "a" becomes 20000 + 100 = 20100 and its progress
        // 20000 / 20100.
        QCOMPARE(item("top|a")->size(), quint64(20100));
        QCOMPARE(item("top|a")->data(ContentTreeItem::ProgressColumn).toFloat(),
                 float(20000.0 / 20100.0));
        // A skipped file keeps the bytes it had.
        QCOMPARE(item("top|a|x.bin")->totalDone(), qint64(10000));
    }

    void singleFileTorrent()
    {
        // Builds a single-file torrent whose name ends in ".!qB", with 3000 as the final argument.
        const auto single =
            dravik_test::makeTorrent(m_dir.path() + "/single", "movie.!qB", {}, false, 3000);
        TorrentContentFilterModel filter;
        QAbstractItemModelTester tester(filter.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // No status is passed, so the file starts out "Queued".
        filter.model()->setupModelData(single.info->files());
        QCOMPARE(filter.model()->rowCount(), 1);
        const QModelIndex file = filter.model()->index(0, 0);
        // For a single-file torrent the file itself is the only top-level row, shown without its
        // ".!qB" suffix.
        QCOMPARE(file.data().toString(), QStringLiteral("movie"));
        QCOMPARE(filter.model()->itemAt(file)->type(), ContentTreeItem::File);
        QCOMPARE(file.siblingAtColumn(2).data().toString(), QStringLiteral("Queued"));
        // One slot for the one file; 3000 bytes done makes it "Complete".
        filter.model()->updateFilesProgress({3000});
        QCOMPARE(file.siblingAtColumn(2).data().toString(), QStringLiteral("Complete"));
    }

    void namesFromPaths()
    {
        // Split on '/' only; a trailing ".!qB" goes, other cases of it stay.
        lt::file_storage files;
        // ".!qB" on a folder component is dropped too; "two.!QB" differs in case and keeps its
        // name; a backslash is not treated as a separator.
        files.add_file("t/part.!qB/one.bin", 10);
        files.add_file("t/two.!QB", 10);
        files.add_file("t/back\\slash.txt", 10);
        TorrentContentModel content;
        content.setupModelData(files);
        const QModelIndex top = content.index(0, 0);
        QStringList names;
        for (int row = 0; row < content.rowCount(top); ++row) {
            names << content.index(row, 0, top).data().toString();
        }
        QCOMPARE(names, QStringList({"part", "two.!QB", "back\\slash.txt"}));
    }

    // Each row unchecks the listed files in order, then checks the folder's priority, check state
    // and size.
    void propagation_data()
    {
        QTest::addColumn<QStringList>("unchecked"); // files unchecked one by one
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("folderPriority");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<quint64>("folderSize");
        // Skipping x.bin leaves y.bin and b.txt wanted, so "a" is Mixed, partially checked, and
        // 20100 in size.
        QTest::newRow("one of three") << QStringList{"top|a|x.bin"} << "top|a" << int(Mixed)
                                      << int(Qt::PartiallyChecked) << quint64(20100);
        QTest::newRow("all of them") << QStringList{"top|a|x.bin", "top|a|y.bin", "top|a|b.txt"}
                                     << "top|a" << int(Skip) << int(Qt::Unchecked) << quint64(0);
        // d holds only deep.bin, so skipping it makes both d and c Skip.
        QTest::newRow("climbs two levels") << QStringList{"top|c|d|deep.bin"} << "top|c"
                                           << int(Skip) << int(Qt::Unchecked) << quint64(0);
        // Skipping deep.bin takes 30000 off the top's size while the rest stays wanted.
        QTest::newRow("top shows mixed")
            << QStringList{"top|c|d|deep.bin"} << "top" << int(Mixed) << int(Qt::PartiallyChecked)
            << quint64(m_torrent.payload() - 30000);
    }
    void propagation()
    {
        QFETCH(QStringList, unchecked);
        QFETCH(QString, folder);
        QFETCH(int, folderPriority);
        QFETCH(int, checkState);
        QFETCH(quint64, folderSize);
        QSignalSpy filtered(m_filter.get(), &TorrentContentFilterModel::filteredFilesChanged);
        for (const QString& file : unchecked) {
            QVERIFY(model()->setData(indexOf(item(file)), Qt::Unchecked, Qt::CheckStateRole));
        }
        // The filter model emits filteredFilesChanged once for each check-state change.
        QCOMPARE(filtered.count(), unchecked.size());
        QCOMPARE(item(folder)->priority(), folderPriority);
        QCOMPARE(indexOf(item(folder)).data(Qt::CheckStateRole).toInt(), checkState);
        QCOMPARE(item(folder)->size(), folderSize);

        // Checking the folder again gives every file below it 2.
        QVERIFY(model()->setData(indexOf(item(folder)), Qt::Checked, Qt::CheckStateRole));
        // Whatever mixture came before, checking the folder restores 2 on every non-pad file and
        // the full payload size.
        QCOMPARE(current(), priorities({}, 2));
        QCOMPARE(item("top")->size(), quint64(m_torrent.payload()));
    }

    void priorityEditsDescendAndClimb()
    {
        // Column 4 is the priority column; editing a folder writes the value to every file below
        // it.
        QVERIFY(model()->setData(indexOf(item("top|a"), 4), int(High)));
        // The test expects High to come out as 7 on each file under "a" while the other files keep
        // 2.
        QCOMPARE(current(), priorities({"a/x.bin", "a/y.bin", "a/.unwanted/b.txt"}, 7));
        // Only "a" is High while the rest stays Normal, so the top folder reads Mixed.
        QCOMPARE(item("top")->priority(), int(Mixed));
        // The rest of the torrent made high too: the top folder agrees again.
        QVERIFY(model()->setData(indexOf(item("top|c"), 4), int(High)));
        QVERIFY(model()->setData(indexOf(item("top|empty.txt"), 4), int(High)));
        QVERIFY(model()->setData(indexOf(item("top|readme.txt"), 4), int(High)));
        // Once every child agrees on High, the top folder's value follows, and High counts as
        // checked.
        QCOMPARE(item("top")->priority(), int(High));
        QCOMPARE(indexOf(item("top")).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    // Each row tries to put a file into an invalid state: a partial check, or an edit value
    // outside the accepted range.
    void mixedNeverReachesAFile_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("partial check")
            << int(Qt::CheckStateRole) << 0 << QVariant(int(Qt::PartiallyChecked));
        QTest::newRow("edit -1") << int(Qt::EditRole) << 4 << QVariant(-1);
        QTest::newRow("edit 8") << int(Qt::EditRole) << 4 << QVariant(8);
        QTest::newRow("edit 255") << int(Qt::EditRole) << 4 << QVariant(255);
    }
    void mixedNeverReachesAFile()
    {
        QFETCH(int, role);
        QFETCH(int, column);
        QFETCH(QVariant, value);
        // The return value is ignored on purpose; the test only requires that the file's priority
        // is left unchanged.
        model()->setData(indexOf(item("top|a|y.bin"), column), value, role);
        QCOMPARE(item("top|a|y.bin")->priority(), int(Normal));
        QCOMPARE(current(), priorities({}, 2));

        // A mixed folder hands out its files' values, never -1.
        QVERIFY(model()->setData(indexOf(item("top|a|x.bin")), Qt::Unchecked, Qt::CheckStateRole));
        std::vector<lt::download_priority_t> handedOut;
        // Reads into libtorrent's own priority type to check the raw values, not just ints
        // converted from them.
        model()->getFilesPriorities(handedOut);
        QCOMPARE(int(handedOut.size()), numFiles());
        for (size_t i = 0; i < handedOut.size(); ++i) {
            const int expected = priorities({"a/x.bin"}, 0)[i];
            // download_priority_t is compared through its underlying uint8_t; every slot must hold
            // 0 or 2, never a Mixed value.
            QCOMPARE(int(static_cast<std::uint8_t>(handedOut[i])), expected);
        }
    }

    void bulkPriorities()
    {
        // Skips x.bin and deep.bin, keeps pads at 0 and leaves the rest at 2.
        Priorities wanted = priorities({"a/x.bin", "c/d/deep.bin"}, 0);
        // y.bin is raised to 7, so "a" holds three different values and must read Mixed.
        wanted[size_t(fileIndex("a/y.bin"))] = 7;
        std::vector<lt::download_priority_t> asLibtorrent;
        for (const int value : wanted) {
            asLibtorrent.push_back(lt::download_priority_t(std::uint8_t(value)));
        }
        QSignalSpy layout(model(), &QAbstractItemModel::layoutChanged);
        model()->updateFilesPriorities(asLibtorrent);
        // A bulk priority update is reported as a single layoutChanged signal.
        QCOMPARE(layout.count(), 1);
        QCOMPARE(current(), wanted);
        QCOMPARE(item("top|a")->priority(), int(Mixed));
        // x.bin is skipped, so "a" counts only y.bin and b.txt: 20000 + 100 = 20100.
        QCOMPARE(item("top|a")->size(), quint64(20100));
        QCOMPARE(item("top|c")->priority(), int(Skip));
        QCOMPARE(item("top|c|d|deep.bin")->data(ContentTreeItem::StatusColumn).toString(),
                 QStringLiteral("Paused"));
        // 40000 for x.bin plus 30000 for deep.bin are dropped from the top's size.
        QCOMPARE(item("top")->size(), quint64(m_torrent.payload() - 70000));
    }

    void vectorOfWrongLengthIgnored_data()
    {
        QTest::addColumn<int>("delta");
        QTest::newRow("one short") << -1;
        QTest::newRow("one too many") << 1;
        QTest::newRow("without pads") << 0;
    }
    void vectorOfWrongLengthIgnored()
    {
        QFETCH(int, delta);
        // One less or one more than the count of all file indices, pads included.
        int length = numFiles() + delta;
        if (delta == 0) {
            // kContent has one entry per payload file and none for pads, so this length is also
            // wrong for a hybrid torrent.
            length = int(kContent.size());
        }
        QSignalSpy layout(model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        model()->updateFilesPriorities(Priorities(size_t(length), 0));
        model()->updateFilesProgress(std::vector<std::int64_t>(size_t(length), 1));
        // A vector of the wrong length is dropped whole: no signal is emitted and no priority or
        // progress changes.
        QCOMPARE(layout.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(current(), priorities({}, 2));
        QCOMPARE(item("top|a|x.bin")->totalDone(), qint64(0));
    }

    void selectAllAndNone()
    {
        // Model level: Select None skips all; Select All wants the skipped top-level items again
        // but leaves a mixed one alone.
        model()->selectNone();
        // selectNone() sets every slot to 0, pads included, so the result equals an all-zero
        // vector of full length.
        QVERIFY(model()->allFilesSkipped());
        QCOMPARE(current(), Priorities(size_t(numFiles()), 0));
        model()->selectAll();
        QCOMPARE(current(), priorities({}, 2));

        QVERIFY(model()->setData(indexOf(item("top|a|x.bin")), Qt::Unchecked, Qt::CheckStateRole));
        model()->selectAll();
        // Model-level selectAll() leaves the mixed top alone, so x.bin stays skipped.
        QCOMPARE(item("top")->priority(), int(Mixed));
        QCOMPARE(current(), priorities({"a/x.bin"}, 0));

        // Filter level: every top-level row is checked, the mixed one too.
        m_filter->selectNone();
        // A fresh selectNone() skips all files again before one file is re-checked to make the top
        // Mixed.
        QVERIFY(model()->allFilesSkipped());
        QVERIFY(model()->setData(indexOf(item("top|a|x.bin")), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(item("top")->priority(), int(Mixed));
        // Unlike the model's version, the filter's selectAll() also checks the mixed top row, so
        // every file returns to 2.
        m_filter->selectAll();
        QCOMPARE(current(), priorities({}, 2));
        QVERIFY(!model()->allFilesSkipped());
    }

    void filterPassesFoldersAndMatchesFileNames()
    {
        // "DEEP" in upper case still matches deep.bin, and the matching disregards letter case.
        m_filter->setFilterFixedString("DEEP");
        const QModelIndex top = m_filter->index(0, 0);
        QVERIFY(top.isValid());
        QStringList shown;
        for (int row = 0; row < m_filter->rowCount(top); ++row) {
            shown << m_filter->index(row, 0, top).data().toString();
        }
        shown.sort();
        // Folders pass the filter even when nothing in them matches, so "a" stays; the top-level
        // files readme.txt and empty.txt are hidden.
        QCOMPARE(shown, QStringList({"a", "c"}));
        const QModelIndex c =
            m_filter->match(m_filter->index(0, 0, top), Qt::DisplayRole, "c").value(0);
        const QModelIndex d = m_filter->index(0, 0, c);
        QCOMPARE(m_filter->itemType(d), ContentTreeItem::Folder);
        QCOMPARE(m_filter->index(0, 0, d).data().toString(), QStringLiteral("deep.bin"));
        QCOMPARE(m_filter->itemType(m_filter->index(0, 0, d)), ContentTreeItem::File);
        // A file row has no children under the filter.
        QCOMPARE(m_filter->rowCount(m_filter->index(0, 0, d)), 0);
    }

    void diskPathAndToolTip()
    {
        // A save path without a trailing separator is still joined with one.
        model()->setSavePath(m_dir.path());
        // Joins the save path with the item's path, adding a separator when the save path lacks
        // one.
        QCOMPARE(model()->diskPath(item("top|a|x.bin")), m_dir.path() + "/top/a/x.bin");
        model()->setSavePath(m_dir.path() + "/");
        QCOMPARE(model()->diskPath(item("top|c|d")), m_dir.path() + "/top/c/d");

        lt::file_storage files;
        // The file name holds HTML markup characters, to check that the tool tip escapes them.
        files.add_file("t/<b>bold & <i>x.txt", 1);
        TorrentContentModel content;
        content.setupModelData(files);
        const QModelIndex file = content.index(0, 0, content.index(0, 0));
        QTextDocument shown;
        // The tool tip is HTML; parsing it and reading the plain text must give back the literal
        // name.
        shown.setHtml(file.data(Qt::ToolTipRole).toString());
        QCOMPARE(shown.toPlainText(), QStringLiteral("<b>bold & <i>x.txt"));
    }

    void clearEmptiesTheTree()
    {
        // After clear() the tree has no rows and the priority vector is empty.
        model()->clear();
        QCOMPARE(model()->rowCount(), 0);
        QCOMPARE(current(), Priorities());
        // Header labels come from the model itself and still work after clear().
        QCOMPARE(model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Priority"));
    }
};

// Provides main() for this test class, and the moc include below compiles its Q_OBJECT code.
DRAVIK_TEST_MAIN(TestTorrentContentModel)
#include "tst_torrentcontentmodel.moc"
