/*
 * Tests the content tree of the torrent details view: a TorrentDetailsContentView over a
 * TorrentContentFilterModel that wraps a TorrentContentModel, with PropListDelegate painting
 * progress in column 3 and editing priorities in column 4. init builds a fresh view for every test
 * from kFiles, all under one folder "t" in a temporary directory. Only the files under "sub" are
 * written to disk, so the top-level .bin files exist only in the model. A RecordingDesktop is
 * installed as the desktop integration, so open, select and folder requests can be read back from
 * its calls list as strings such as "open:<path>".
 */
#include "common/platform/desktopintegration.h"
#include "dialogs/contenttreeitem.h"
#include "dialogs/proplistdelegate.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "dialogs/torrentdetailscontentview.h"
#include "support/recordingdesktop.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using dravik_test::RecordingDesktop;

// The files of the test torrent, below its folder "t".
const QList<QPair<QString, qint64>> kFiles = {
    {"one.bin", 1000},     {"two.bin", 1000},       {"three.bin", 1000}, {"four.bin", 1000},
    {"zero.bin", 0},       {"sub/app.desktop", 60}, {"sub/run", 20},     {"sub/run-x", 20},
    {"sub/notes.txt", 20}, {"sub/setup.exe", 20},
};

// Tells a filled progress bar from the background: blue must exceed red by more than 40. So (r 40,
// b 200) counts, and any grey, with equal channels, does not.
bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > qRed(pixel) + 40;
}

} // namespace

class TestTorrentDetailsContentView : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    RecordingDesktop m_desktop;
    std::unique_ptr<TorrentDetailsContentView> m_view;
    // The filter and delegate are children of m_view and are deleted with it in cleanup; these
    // pointers do not own them.
    TorrentContentFilterModel* m_filter = nullptr;
    PropListDelegate* m_delegate = nullptr;

    TorrentContentModel* model() const { return m_filter->model(); }

    // The proxy index of a row below "t", by its name path ("sub/run").
    QModelIndex row(const QString& path, int column = 0) const
    {
        // Starts at the proxy's top row, folder "t". For each name it searches only the direct
        // children of the current index (match without MatchRecursive stays on one level) and
        // keeps the first exact match. So "sub/run" goes t, sub, run and never hits "run-x". A
        // missing part gives an invalid index.
        QModelIndex index = m_filter->index(0, 0);
        for (const QString& name : path.split('/')) {
            const QModelIndexList found = m_filter->match(
                m_filter->index(0, 0, index), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            if (found.isEmpty()) {
                return QModelIndex();
            }
            index = found.first();
        }
        return index.siblingAtColumn(column);
    }

    int priorityOf(const QString& path) const { return m_filter->itemAt(row(path))->priority(); }

    // Every file row with its priority box open, the view shown and focused, and the rows
    // "one.bin" to "three.bin" selected as clicks in the view select them.
    bool showWithFirstThreeSelected()
    {
        // Persistent editors make each file's priority box exist as an index widget, which the
        // tests fetch with indexWidget.
        for (const char* name : {"one.bin", "two.bin", "three.bin", "four.bin"}) {
            m_view->openPersistentEditor(row(name, 4));
        }
        m_view->show();
        if (!QTest::qWaitForWindowActive(m_view.get())) {
            return false;
        }
        m_view->setFocus();
        QItemSelection selection;
        // The range from one.bin's first column to three.bin's priority column, widened to whole
        // rows, covers exactly the three rows.
        selection.select(row("one.bin"), row("three.bin", 4));
        m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
        return true;
    }

private slots:
    void initTestCase()
    {
        // Only the files under sub are written. one.bin to four.bin and zero.bin never exist on
        // disk, which the "file not on disk" rows rely on.
        const QString top = m_dir.filePath("t");
        QDir().mkpath(top + "/sub");
        QVERIFY(dravik_test::writeFile(top + "/sub/app.desktop",
                                       "[Desktop Entry]\nType=Application\nExec=true\n"));
        QVERIFY(dravik_test::writeFile(top + "/sub/run", "#!/bin/sh\necho hello\n"));
        QVERIFY(dravik_test::writeFile(top + "/sub/run-x", "#!/bin/sh\necho hello\n"));
        // run-x matches run byte for byte but also has the owner's execute bit, so the two show
        // whether that bit changes the question.
        QFile::setPermissions(top + "/sub/run-x",
                              QFile::permissions(top + "/sub/run-x") | QFile::ExeOwner);
        QVERIFY(dravik_test::writeFile(top + "/sub/notes.txt", "just some words\n"));
        QVERIFY(dravik_test::writeFile(top + "/sub/setup.exe", "not really a program\n"));
    }

    void init()
    {
        // The recorder is installed and reset before each view is built, so every test starts with
        // no recorded calls and a file manager present.
        platform::DesktopIntegration::setInstance(&m_desktop);
        m_desktop.calls.clear();
        m_desktop.noFileManager = false;
        m_view = std::make_unique<TorrentDetailsContentView>();
        m_filter = new TorrentContentFilterModel(m_view.get());
        m_delegate = new PropListDelegate(m_view.get());
        m_view->setModel(m_filter);
        m_view->setItemDelegate(m_delegate);
        m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        model()->setSavePath(m_dir.path());
        lt::file_storage files;
        // Each kFiles entry becomes "t/<name>" in a libtorrent file_storage, which gives one top
        // folder t with sub inside it.
        for (const auto& file : kFiles) {
            files.add_file(("t/" + file.first).toStdString(), file.second);
        }
        model()->setupModelData(files);
        // A fixed size and a 160-pixel progress column leave room for the pixel samples. expandAll
        // makes the rows under sub visible for visualRect and clicks.
        m_view->resize(700, 420);
        m_view->header()->resizeSection(0, 200);
        m_view->header()->resizeSection(3, 160);
        m_view->expandAll();
    }

    void cleanup()
    {
        // Destroys the view, and with it the filter and delegate, before unsetting the recorder,
        // so no later test finds it installed.
        m_view.reset();
        platform::DesktopIntegration::setInstance(nullptr);
    }

    void modelTesterOnTheFilter()
    {
        // Through QtTest, the tester reports any inconsistent signal or index the filter produces
        // during the selection changes and a progress update of 10 bytes per file.
        QAbstractItemModelTester tester(m_filter,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_filter->selectNone();
        m_filter->selectAll();
        model()->updateFilesProgress(std::vector<std::int64_t>(kFiles.size(), 10));
    }

    void progressColumnPainting()
    {
        // one.bin half done, zero.bin empty (a full bar), two.bin skipped (no bar).
        std::vector<std::int64_t> done(kFiles.size(), 0);
        done[0] = 500;
        model()->updateFilesProgress(done);
        QVERIFY(m_filter->setData(row("two.bin"), Qt::Unchecked, Qt::CheckStateRole));

        const QImage shot = m_view->grab().toImage();
        // grab() renders the whole widget, header included, while visualRect is in viewport
        // coordinates. This offset moves the cells into the image's frame.
        const QPoint offset = m_view->viewport()->mapTo(m_view.get(), QPoint(0, 0));
        auto sample = [&](const QString& path, double fraction, int dx = 0) {
            const QRect cell = m_view->visualRect(row(path, 3)).translated(offset);
            // Samples the cell's vertical middle at a fraction of its width, plus dx pixels. For
            // one.bin, 0.1 lands in the filled half and 0.9 in the empty one.
            return shot.pixel(cell.left() + int(cell.width() * fraction) + dx, cell.center().y());
        };
        const QColor base = m_view->palette().color(QPalette::Base);
        // zero.bin has nothing to download, so it counts as complete (progress 1.0, checked below)
        // and shows a full bar.
        QVERIFY(isBluish(sample("zero.bin", 0.95)));
        QVERIFY(isBluish(sample("one.bin", 0.1)));
        QVERIFY(!isBluish(sample("one.bin", 0.9)));
        QVERIFY(!isBluish(sample("two.bin", 0.1)));
        // A skipped row shows the bare panel: not even the groove's border, which a 0% bar has.
        QVERIFY(QColor(sample("four.bin", 0, 2)) != base);
        QCOMPARE(QColor(sample("two.bin", 0, 2)), base);
        QCOMPARE(row("zero.bin", 3).data().toFloat(), 1.0f);
    }

    void priorityTexts_data()
    {
        // Priorities map to texts, with both 2 and 6 shown as Normal. The values 8 and -2, just
        // outside the tested range, give an empty text.
        QTest::addColumn<int>("priority");
        QTest::addColumn<QString>("text");
        QTest::newRow("mixed") << -1 << "Mixed";
        QTest::newRow("skip") << 0 << "Skip";
        QTest::newRow("low") << 1 << "Low";
        QTest::newRow("normal") << 2 << "Normal";
        QTest::newRow("also normal") << 6 << "Normal";
        QTest::newRow("high") << 7 << "High";
        QTest::newRow("out of range") << 8 << "";
        QTest::newRow("below range") << -2 << "";
    }
    void priorityTexts()
    {
        QFETCH(int, priority);
        QFETCH(QString, text);
        QCOMPARE(PropListDelegate::priorityText(priority), text);
    }

    void comboOffersMixedOnFoldersOnly()
    {
        QWidget parent;
        QStyleOptionViewItem option;
        QVERIFY(!m_delegate->createEditor(&parent, option, row("one.bin", 0)));
        auto* file =
            qobject_cast<QComboBox*>(m_delegate->createEditor(&parent, option, row("one.bin", 4)));
        auto* folder =
            qobject_cast<QComboBox*>(m_delegate->createEditor(&parent, option, row("sub", 4)));
        QVERIFY(file && folder);
        // A file's box offers four entries; a folder's box adds a fifth, "Mixed", at the end.
        QCOMPARE(file->count(), 4);
        QCOMPARE(folder->count(), 5);
        QCOMPARE(folder->itemText(4), QStringLiteral("Mixed"));

        QVERIFY(m_filter->setData(row("one.bin", 4), 5));
        m_delegate->setEditorData(file, row("one.bin", 4));
        // A stored 5 has no entry of its own and is shown as Normal.
        QCOMPARE(file->currentText(), QStringLiteral("Normal"));

        // "Mixed" writes nothing, yet still reports the edit.
        QVERIFY(m_filter->setData(row("sub/run", 4), int(High)));
        // sub's children now differ (run is High, the rest Normal), so the folder's box shows
        // Mixed at index 4.
        m_delegate->setEditorData(folder, row("sub", 4));
        QCOMPARE(folder->currentIndex(), 4);
        QSignalSpy edited(m_delegate, &PropListDelegate::filteredFilesChanged);
        m_delegate->setModelData(folder, m_filter, row("sub", 4));
        QCOMPARE(edited.count(), 1);
        QCOMPARE(priorityOf("sub"), int(Mixed));
        QCOMPARE(priorityOf("sub/run"), int(High));
        QCOMPARE(priorityOf("sub/notes.txt"), int(Normal));
        std::vector<int> handedOut;
        // The priorities handed out for the files never contain -1, so Mixed exists only as a
        // folder's displayed state.
        model()->getFilesPriorities(handedOut);
        QVERIFY(std::find(handedOut.begin(), handedOut.end(), -1) == handedOut.end());
    }

    void editOfASelectedRowAppliesToAllSelected_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QStringList>("changed");
        // Editing one of the three selected rows changes all of them; editing an unselected row
        // changes only that row.
        QTest::newRow("selected row")
            << "two.bin" << QStringList({"one.bin", "two.bin", "three.bin"});
        QTest::newRow("unselected row") << "four.bin" << QStringList({"four.bin"});
    }
    void editOfASelectedRowAppliesToAllSelected()
    {
        QFETCH(QString, edited);
        QFETCH(QStringList, changed);
        const QStringList names = {"one.bin", "two.bin", "three.bin", "four.bin"};
        QVERIFY(showWithFirstThreeSelected());

        // The user clicks the combo box of a row, then picks "High" (up from "Normal").
        auto* combo = qobject_cast<QComboBox*>(m_view->indexWidget(row(edited, 4)));
        QVERIFY(combo);
        combo->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), combo);
        // Up moves the box from Normal to the entry above it, High.
        QTest::keyClick(combo, Qt::Key_Up);
        QTRY_VERIFY(QApplication::focusWidget() != combo);

        for (const QString& name : names) {
            QCOMPARE(priorityOf(name), changed.contains(name) ? int(High) : int(Normal));
        }
        QVERIFY(m_filter->selectedRows().isEmpty());
        if (changed.size() > 1) {
            QCOMPARE(m_view->selectionModel()->selectedRows().size(), 3);
        }
    }

    // Three selected rows at High, Normal and Low; the user works the middle row's box, then the
    // focus goes elsewhere. Only an entry picked in the box is written, to every selected row.
    void priorityBoxWritesOnlyWhatIsPicked_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<int>>("after");
        // The starting priorities. A row that expects these means nothing was written.
        const QList<int> untouched = {High, Normal, Low};
        QTest::newRow("focus and leave") << "focus" << untouched;
        QTest::newRow("focus and Tab") << "tab" << untouched;
        QTest::newRow("focus and Enter") << "enter" << untouched;
        QTest::newRow("popup and Escape") << "popup escape" << untouched;
        // Down in the open popup moves from Normal to Low, and Return writes Low to all three.
        // Return on the entry already shown still writes Normal to all of them.
        QTest::newRow("popup and pick") << "popup pick" << QList<int>({Low, Low, Low});
        QTest::newRow("popup, the entry shown")
            << "popup same" << QList<int>({Normal, Normal, Normal});
        QTest::newRow("arrow key") << "arrow" << QList<int>({High, High, High});
    }
    void priorityBoxWritesOnlyWhatIsPicked()
    {
        QFETCH(QString, action);
        QFETCH(QList<int>, after);
        const QStringList selected = {"one.bin", "two.bin", "three.bin"};
        // The three selected rows start at different priorities, so a write to all of them can be
        // seen.
        QVERIFY(m_filter->setData(row("one.bin", 4), int(High)));
        QVERIFY(m_filter->setData(row("three.bin", 4), int(Low)));
        QVERIFY(showWithFirstThreeSelected());
        // The rows were clicked in the view, then the user clicks the middle row's box.
        QSignalSpy edited(m_delegate, &PropListDelegate::filteredFilesChanged);

        auto* combo = qobject_cast<QComboBox*>(m_view->indexWidget(row("two.bin", 4)));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Normal"));
        combo->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), combo);
        if (action.startsWith("popup")) {
            combo->showPopup();
            QTRY_VERIFY(combo->view()->isVisible());
            if (action == "popup pick") {
                QTest::keyClick(combo->view(), Qt::Key_Down);
            }
            // Escape closes the popup without a choice; Return accepts the highlighted entry.
            QTest::keyClick(combo->view(),
                            action == "popup escape" ? Qt::Key_Escape : Qt::Key_Return);
            QTRY_VERIFY(!combo->view()->isVisible());
        } else if (action == "tab") {
            QTest::keyClick(combo, Qt::Key_Tab);
        } else if (action == "enter") {
            QTest::keyClick(combo, Qt::Key_Return);
        } else if (action == "arrow") {
            QTest::keyClick(combo, Qt::Key_Up);
        }
        // Whatever the box did, the user goes on elsewhere; queued commits have run by then.
        m_view->viewport()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(!combo->hasFocus());
        QCoreApplication::processEvents();

        for (int i = 0; i < selected.size(); ++i) {
            QCOMPARE(priorityOf(selected[i]), after[i]);
        }
        QCOMPARE(priorityOf("four.bin"), int(Normal));
        // filteredFilesChanged fires exactly in the cases that wrote priorities.
        QCOMPARE(edited.isEmpty(), after == QList<int>({High, Normal, Low}));
    }

    void openFileAsksBeforeWhatWouldRun_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("answer"); // NoButton: no question expected
        QTest::addColumn<bool>("opened");
        // Desktop entries, scripts with or without the execute bit, and Windows programs get a
        // question first, and answering No opens nothing. Plain text opens with no question. A
        // folder, or a file absent from disk, is neither asked about nor opened.
        QTest::newRow("desktop entry, no") << "sub/app.desktop" << int(QMessageBox::No) << false;
        QTest::newRow("desktop entry, yes") << "sub/app.desktop" << int(QMessageBox::Yes) << true;
        QTest::newRow("script without x bit") << "sub/run" << int(QMessageBox::No) << false;
        QTest::newRow("script with x bit") << "sub/run-x" << int(QMessageBox::No) << false;
        QTest::newRow("windows program") << "sub/setup.exe" << int(QMessageBox::No) << false;
        QTest::newRow("plain text") << "sub/notes.txt" << int(QMessageBox::NoButton) << true;
        QTest::newRow("folder") << "sub" << int(QMessageBox::NoButton) << false;
        QTest::newRow("file not on disk") << "one.bin" << int(QMessageBox::NoButton) << false;
    }
    void openFileAsksBeforeWhatWouldRun()
    {
        QFETCH(QString, file);
        QFETCH(int, answer);
        QFETCH(bool, opened);
        const QString path = m_dir.filePath("t/" + file);
        m_view->setCurrentIndex(row(file));
        bool asked = false;
        Qt::TextFormat format = Qt::PlainText;
        // Runs inside the question box's own event loop once the box is showing. With no modal
        // widget it does nothing, and asked stays false.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                format = box->textFormat();
                QVERIFY(box->text().contains(path));
                box->button(QMessageBox::StandardButton(answer))->click();
            }
        });
        QVERIFY(QMetaObject::invokeMethod(m_view.get(), "on_ItemOpenFile"));
        QCOMPARE(asked, answer != QMessageBox::NoButton);
        // File names come from the torrent: never read as markup.
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(m_desktop.calls, opened ? QStringList{"open:" + path} : QStringList());
    }

    void contextMenuAndDoubleClick_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("shown");
        // A double click on a file on disk records "select:" with the file, and one on a folder
        // records "folder:" with that folder. A file missing from disk falls back to its parent
        // folder t. Folders offer only "Open in folder".
        QTest::newRow("file") << "sub/notes.txt" << QStringList({"Open in folder", "Open File"})
                              << "select:" + m_dir.filePath("t/sub/notes.txt");
        QTest::newRow("folder") << "sub" << QStringList({"Open in folder"})
                                << "folder:" + m_dir.filePath("t/sub");
        QTest::newRow("file not on disk")
            << "one.bin" << QStringList({"Open in folder", "Open File"})
            << "folder:" + m_dir.filePath("t");
    }
    void contextMenuAndDoubleClick()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, actions);
        QFETCH(QString, shown);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        const QRect cell = m_view->visualRect(row(item));
        m_view->setCurrentIndex(row(item));

        // What a mouse sends: press, release, double click, release.
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cell.center());
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, cell.center(), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers the double click at once, between the click and the final release.
        QApplication::sendEvent(m_view->viewport(), &doubleClick);
        QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, cell.center());
        // The whole press, double-click and release sequence records exactly one request.
        QCOMPARE(m_desktop.calls, QStringList{shown});

        m_desktop.calls.clear();
        QStringList offered;
        // Runs inside the menu's event loop once it is open. Triggering the first entry, "Open in
        // folder", must record the same request as the double click.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), QStringLiteral("TorrentDetailsContextMenu"));
            for (QAction* action : menu->actions()) {
                offered << action->text();
            }
            menu->actions().first()->trigger();
            menu->close();
        });
        // Emits the view's context-menu signal as a right click at the cell's centre would. It
        // returns only after the menu has closed.
        emit m_view->customContextMenuRequested(cell.center());
        QCOMPARE(offered, actions);
        QCOMPARE(m_desktop.calls, QStringList{shown});
    }

    // Without a file manager "Open in folder" says which folder could not be shown.
    void openInFolderWithoutAFileManagerSaysSo()
    {
        // The recorder now reports that no file manager is available.
        m_desktop.noFileManager = true;
        m_view->show();
        m_view->setCurrentIndex(row("sub/notes.txt"));
        QVERIFY(QMetaObject::invokeMethod(m_view.get(), "on_ItemOpenFolder"));
        QCOMPARE(m_desktop.calls, QStringList{"select:" + m_dir.filePath("t/sub/notes.txt")});
        // The box is still open here, so the slot showed it without blocking.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(), "No program could open the folder \"" + m_dir.filePath("t/sub") +
                                  "\". Install a file manager, or open the folder yourself.");
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->window()->parentWidget(), m_view.get());
        box->accept();
    }
};

DRAVIK_TEST_MAIN(TestTorrentDetailsContentView)
#include "tst_torrentdetailscontentview.moc"
