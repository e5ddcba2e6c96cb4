// The download list view on the real download model: what the selection allows, the context
// menu, keys, copying, finding, reordering, the questions before a removal, column widths and the
// hint of the empty list. Items are built in the test; no download runs.
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Every test works on the one shared model instance, so fillList replaces its whole contents
// instead of building a model of its own.
DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

// The cast holds because fillList installs a TreeItem as the root. The tests read rows straight
// from it to check order, ids, statuses and priorities without going through the view.
TreeItem* root()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

// A row of the list to build: the kind and status of its item, its link (numbered when empty).
struct Row
{
    DownloadType::Type type;
    ItemDC::eSTATUSDC status;
    // Left empty, fillList gives the row a link numbered by its position in the list.
    QString url;
};

// Replaces the list by new items, one per row; returns their ids in order.
QList<int> fillList(const QList<Row>& items)
{
    // A fresh root drops every item of an earlier test or call. It is marked eUNKNOWN, and
    // pauseAllAndResumeAllLeaveTheRoot checks that the pause-all and resume-all actions leave that
    // status alone.
    auto* newRoot = new TreeItem();
    newRoot->setStatus(ItemDC::eUNKNOWN);
    QList<int> ids;
    // n numbers both the default links and the priorities. Rows {A, B, C} with empty links get
    // file0.bin, file1.bin and file2.bin, and priorities 0, 1 and 2.
    int n = 0;
    for (const Row& row : items) {
        const QString url =
            row.url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/file%1.bin").arg(n) : row.url;
        auto* item = new TreeItem(url, newRoot);
        item->setDownloadType(row.type);
        item->setStatus(row.status);
        // Priorities start out equal to the row numbers, so a test that moves or removes rows can
        // check that priority still equals row afterwards.
        item->setPriority(n++);
        newRoot->appendChild(item);
        // The ids are collected before the root is installed, so a test can find each item again
        // after rows have moved.
        ids << item->id();
    }
    // The root is installed only once every child is already attached to it.
    model()->setRootItem(newRoot);
    return ids;
}

// Runs `answer` on the first modal dialog or popup that opens, from the event loop. The watch
// goes with `owner`, so one that saw nothing ends with its test.
void whenModalOpens(QObject* owner, std::function<void(QWidget*)> answer)
{
    // A dialog's exec() blocks the calling test, but this timer still fires inside the dialog's
    // own event loop. Polling every 10 ms is how the answer reaches a question that the call under
    // test opens.
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // A context menu is a popup and not a modal widget, so both kinds are looked for. Modal
        // dialogs are checked first.
        QWidget* widget = QApplication::activeModalWidget();
        if (!widget) {
            widget = QApplication::activePopupWidget();
        }
        if (widget && widget->isVisible()) {
            // The timer is stopped and scheduled for deletion before `answer` runs, so an answer
            // that opens another loop cannot run a second time on the same widget.
            timer->stop();
            timer->deleteLater();
            answer(widget);
        }
    });
    timer->start();
}

QStringList menuEntries(QMenu* menu)
{
    // Separators are left out. A disabled action gets " (off)" appended, so a whole menu compares
    // against one string list: a greyed Start reads "Start (off)".
    QStringList entries;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions) {
        if (!action->isSeparator()) {
            entries << action->text() +
                           (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
    }
    return entries;
}

// Pixels of the grey hint text (antialiased: any neutral grey between black and white).
int countGrayPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as neutral when its red channel is within 12 of both green and blue.
            const bool neutral = qAbs(c.red() - c.blue()) < 12 && qAbs(c.red() - c.green()) < 12;
            // The 120 to 200 band leaves out the white background and the black row text. (150,
            // 150, 152) counts; (255, 255, 255) and (0, 0, 0) do not.
            count += neutral && c.red() > 120 && c.red() < 200 ? 1 : 0;
        }
    }
    return count;
}

// The rows of the selection, in order, as Qt's own selection model counts them.
QList<int> selectedRowNumbers(const QItemSelectionModel* selection)
{
    QList<int> rows;
    // selectedRows(0) reports a row only when every column of it is selected, which is why
    // select() passes the Rows flag.
    const QModelIndexList indexes = selection->selectedRows(0);
    for (const QModelIndex& index : indexes) {
        rows << index.row();
    }
    // The selection model returns rows in range order, not list order, so they are sorted before
    // being compared with the expected numbers.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What a widget repainted since the last take().
class PaintRecorder : public QObject
{
public:
    // The filter is installed on the watched widget; the tests pass the view's viewport, where the
    // rows are painted.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    const QRegion& painted() const { return m_painted; }
    // Returns what was painted and empties it, so each step of a test sees only the paints that
    // followed the previous take().
    QRegion take() { return std::exchange(m_painted, QRegion()); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            m_painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Returning false lets the paint event through; the recorder only notes its region.
        return false;
    }

private:
    QRegion m_painted;
};

} // namespace

// Q_INIT_RESOURCE declares the bundle's registration function, which lives in the global namespace.
void initDravikResources()
{
    // initTestCase calls this so that ":/style.css", which firstStartColumnsShowHeadersAndValues
    // opens, is available in the test binary.
    Q_INIT_RESOURCE(dravik);
}

// Registered so QTest data columns can hold QList<Row>.
Q_DECLARE_METATYPE(Row)
using RowChange = std::function<void(int id)>;
// Registered so aChangedRowRepaintsOnlyItself can take the change to apply from a data column.
Q_DECLARE_METATYPE(RowChange)

class TestDownloadCollectionTreeView : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once for the whole class; init and cleanup run around every test function
    // and every data row.
    void initTestCase();
    void init();
    void cleanup();

    void buttonStatesFollowTheSelection_data();
    void buttonStatesFollowTheSelection();
    void selectionActionsSelectAllRowsAtOnce_data();
    void selectionActionsSelectAllRowsAtOnce();
    void contextMenuEntriesPerSelection_data();
    void contextMenuEntriesPerSelection();
    void noMenuWithoutCurrentRow();
    void keysSelectCopyAndIgnoreNavigation();
    void deleteKeyAsksOnlyForRunningDownloads();
    void cancelQuestionRemembersItsCheckBox();
    void shiftDeleteAlwaysAsks();
    void dragReorderKeepsItems();
    void ctrlArrowsMoveSelection();
    void scatteredSelectionMovesAndGoesAtOnce();
    void columnWidthsRestored_data();
    void columnWidthsRestored();
    void columnWidthsSavedOnDestruction();
    void firstStartColumnsShowHeadersAndValues();
    void cutNamesShowWholeInToolTips_data();
    void cutNamesShowWholeInToolTips();
    void emptyListShowsHint();
    void findSelectsMatchesIgnoringCase();
    void pauseAllAndResumeAllLeaveTheRoot();
    void finishedDownloadsAreAnnounced();
    void openFolderAndExistingItem();
    void aChangedRowRepaintsOnlyItself_data();
    void aChangedRowRepaintsOnlyItself();

private:
    std::unique_ptr<QMainWindow> m_window;
    // Owned by m_window's widget tree, not by this pointer. It is nulled in cleanup once the
    // window is gone.
    DownloadCollectionTreeView* m_view = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // Parent of the watches whenModalOpens starts, so a watch whose dialog never opened is
    // destroyed at the end of its own test.
    std::unique_ptr<QObject> m_answers;

    void select(const QList<int>& rows);
};

void TestDownloadCollectionTreeView::initTestCase()
{
    initDravikResources();
    // The tester lives for the whole run, so every change any test makes to the shared model is
    // checked for consistency and reported as a QtTest failure.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestDownloadCollectionTreeView::init()
{
    // Set back on before every test, because cancelQuestionRemembersItsCheckBox turns it off and
    // shiftDeleteAlwaysAsks sets it off itself.
    utilities::writeSetting(utilities::Setting::ShowCancelWarning, true);
    // Emptied before the view is built, so every test's view starts on an empty list.
    fillList({});
    m_answers = std::make_unique<QObject>();
    m_window = std::make_unique<QMainWindow>();
    m_view = new DownloadCollectionTreeView(m_window.get());
    m_view->setObjectName(QStringLiteral("listUrls"));
    m_window->setCentralWidget(m_view);
    m_view->setDownloadModel(model());
    m_window->resize(900, 400);
    m_window->show();
    // Waits until the window is really on screen, because the painting, visualRect and tool-tip
    // checks need a shown viewport.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestDownloadCollectionTreeView::cleanup()
{
    // The pending watches go first, so none can answer a dialog while the view is torn down.
    // Resetting the window then destroys the view, which columnWidthsSavedOnDestruction shows is
    // when the view stores its column widths.
    m_answers.reset();
    m_window.reset();
    m_view = nullptr;
}

void TestDownloadCollectionTreeView::select(const QList<int>& rows)
{
    // The old selection is cleared first. Each row is then selected with the Rows flag so that all
    // of its columns count.
    m_view->selectionModel()->clear();
    for (const int row : rows) {
        m_view->selectionModel()->select(model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The current row is moved with NoUpdate so the selection just built stays as it is. The
    // view's menu and actions follow this current row; with no rows given it is left unchanged.
    if (!rows.isEmpty()) {
        m_view->selectionModel()->setCurrentIndex(model()->index(rows.first(), 0),
                                                  QItemSelectionModel::NoUpdate);
    }
}

void TestDownloadCollectionTreeView::buttonStatesFollowTheSelection_data()
{
    QTest::addColumn<QList<Row>>("items");
    QTest::addColumn<QList<bool>>("expected"); // pause, resume, cancel, stop

    // plain builds a RemoteUrl row and torrent a TorrentFile row, both with numbered links.
    const auto plain = [](ItemDC::eSTATUSDC s) { return Row{DownloadType::RemoteUrl, s, {}}; };
    const auto torrent = [](ItemDC::eSTATUSDC s) { return Row{DownloadType::TorrentFile, s, {}}; };
    // The unselected rows added by the test are still present here, so all four off shows that
    // state from outside the selection is ignored.
    QTest::newRow("nothing") << QList<Row>{} << QList<bool>{false, false, false, false};
    QTest::newRow("queued") << QList<Row>{plain(ItemDC::eQUEUED)}
                            << QList<bool>{true, false, true, false};
    QTest::newRow("running") << QList<Row>{plain(ItemDC::eDOWNLOADING)}
                             << QList<bool>{true, false, true, false};
    QTest::newRow("paused") << QList<Row>{plain(ItemDC::ePAUSED)}
                            << QList<bool>{false, true, true, false};
    QTest::newRow("finished plain")
        << QList<Row>{plain(ItemDC::eFINISHED)} << QList<bool>{false, false, false, false};
    QTest::newRow("errored") << QList<Row>{plain(ItemDC::eERROR)}
                             << QList<bool>{false, true, true, false};
    // A finished torrent may be started again to seed, while a finished plain download offers
    // nothing.
    QTest::newRow("finished torrent")
        << QList<Row>{torrent(ItemDC::eFINISHED)} << QList<bool>{false, true, false, false};
    QTest::newRow("seeding torrent")
        << QList<Row>{torrent(ItemDC::eSEEDING)} << QList<bool>{true, false, false, false};
    QTest::newRow("paused magnet") << QList<Row>{{DownloadType::MagnetLink, ItemDC::ePAUSED, {}}}
                                   << QList<bool>{false, true, true, false};
    // Across a mixed selection each button is the OR of its rows: paused plain {off, on, on, off}
    // with seeding torrent {on, off, off, off} gives {on, on, on, off}. canStop is off in every
    // row here.
    QTest::newRow("paused plain and seeding torrent")
        << QList<Row>{plain(ItemDC::ePAUSED), torrent(ItemDC::eSEEDING)}
        << QList<bool>{true, true, true, false};
    QTest::newRow("finished and seeding")
        << QList<Row>{plain(ItemDC::eFINISHED), torrent(ItemDC::eSEEDING)}
        << QList<bool>{true, false, false, false};
}

void TestDownloadCollectionTreeView::buttonStatesFollowTheSelection()
{
    QFETCH(QList<Row>, items);
    QFETCH(QList<bool>, expected);
    // One unselected item of every kind around, so a state from outside the selection shows.
    QList<Row> all = items;
    // The selected rows come first, at 0 and up; these two extra rows sit after them and are never
    // selected.
    all << Row{DownloadType::RemoteUrl, ItemDC::eDOWNLOADING, {}}
        << Row{DownloadType::RemoteUrl, ItemDC::ePAUSED, {}};
    fillList(all);
    // The spy is in place before select(), so the update that the selection change causes is
    // caught.
    QSignalSpy spy(m_view, &DownloadCollectionTreeView::signalButtonChangePauseImage);
    QList<int> rows;
    for (int i = 0; i < items.size(); ++i) {
        rows << i;
    }
    select(rows);
    const DownloadCollectionTreeView::ButtonStates states = m_view->buttonStates();
    QCOMPARE((QList<bool>{states.canPause, states.canResume, states.canCancel, states.canStop}),
             expected);
    // With nothing to select the selection does not change, so no emission is required.
    if (!rows.isEmpty()) {
        QVERIFY(!spy.isEmpty());
        const QList<QVariant> last = spy.last();
        QCOMPARE(
            (QList<bool>{last[0].toBool(), last[1].toBool(), last[2].toBool(), last[3].toBool()}),
            expected);
    }
    // Status changes of the model reach the buttons too, once for those made in one go.
    spy.clear();
    emit model()->statusChanged();
    emit model()->statusChanged();
    // QTRY_COMPARE keeps running the event loop, so an update posted after the two emits still
    // counts. Exactly one arrives for both.
    QTRY_COMPARE(spy.size(), 1);
}

enum class SelectionAction
{
    SelectCompleted,
    Invert,
    Find,
    // Ctrl+A, then Ctrl+Down on a list whose every row is selected, so nothing has room to move.
    SelectAllThenMoveDown,
};
Q_DECLARE_METATYPE(SelectionAction)

void TestDownloadCollectionTreeView::selectionActionsSelectAllRowsAtOnce_data()
{
    QTest::addColumn<SelectionAction>("action");
    QTest::addColumn<int>("steps"); // the user's actions: keys, menu entries
    QTest::addColumn<QList<int>>("expected");

    // Rows 0 to 999: every third one finished, the others paused; names "file<row>.bin".
    QList<int> completed, others, sevens, all;
    // Over rows 0 to 999, completed gets the 334 multiples of 3 and others the remaining 666.
    // sevens holds the 271 numbers with a 7 among their digits.
    for (int row = 0; row < 1000; ++row) {
        (row % 3 == 0 ? completed : others) << row;
        if (QString::number(row).contains(QLatin1Char('7'))) {
            sevens << row;
        }
        all << row;
    }
    QTest::newRow("select completed") << SelectionAction::SelectCompleted << 1 << completed;
    QTest::newRow("invert the completed") << SelectionAction::Invert << 1 << others;
    QTest::newRow("find \"7\"") << SelectionAction::Find << 1 << sevens;
    QTest::newRow("Ctrl+A, Ctrl+Down") << SelectionAction::SelectAllThenMoveDown << 2 << all;
}

// A long list's selecting actions select all their rows in a few changes of the selection, not
// one per row, each followed by one update of the buttons.
void TestDownloadCollectionTreeView::selectionActionsSelectAllRowsAtOnce()
{
    QFETCH(SelectionAction, action);
    QFETCH(int, steps);
    QFETCH(QList<int>, expected);
    QList<Row> items;
    for (int row = 0; row < 1000; ++row) {
        items << Row{DownloadType::RemoteUrl, row % 3 == 0 ? ItemDC::eFINISHED : ItemDC::ePAUSED,
                     QStringLiteral("http://127.0.0.1:9/file%1.bin").arg(row)};
    }
    // Every link's host also contains a 7, yet the expected Find result holds only the rows whose
    // number has one. Find is expected to match the file name, not the whole link.
    const QList<int> ids = fillList(items);
    m_view->setFocus();
    // Invert starts from the completed rows; the other actions start from row 1 alone, so each is
    // seen replacing a selection that already exists.
    if (action == SelectionAction::Invert) {
        m_view->selectCompletedItems();
    } else {
        select({1});
    }
    const QModelIndex current = m_view->currentIndex();

    // Both spies start after the starting selection, so only the action under test is counted.
    QSignalSpy changes(m_view->selectionModel(), &QItemSelectionModel::selectionChanged);
    QSignalSpy buttons(m_view, &DownloadCollectionTreeView::signalButtonChangePauseImage);
    switch (action) {
    case SelectionAction::SelectCompleted: // as the window's menu entry does it
        m_view->clearSelection();
        m_view->selectCompletedItems();
        break;
    case SelectionAction::Invert:
        m_view->invertSelection();
        break;
    case SelectionAction::Find:
        // Answers the Find dialog with "7" once it opens inside showFindDialog.
        whenModalOpens(m_answers.get(), [](QWidget* widget) {
            auto* dialog = qobject_cast<QInputDialog*>(widget);
            dialog->setTextValue(QStringLiteral("7"));
            dialog->accept();
        });
        m_view->showFindDialog();
        break;
    case SelectionAction::SelectAllThenMoveDown:
        QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_view, Qt::Key_Down, Qt::ControlModifier);
        break;
    }

    QCOMPARE(selectedRowNumbers(m_view->selectionModel()), expected);
    // Allows up to two selection changes per user step, so Ctrl+A followed by Ctrl+Down may cause
    // four. Selecting the 334 completed rows one by one would cause hundreds.
    QVERIFY2(changes.size() >= 1 && changes.size() <= 2 * steps,
             qPrintable(QStringLiteral("%1 changes of the selection").arg(changes.size())));
    // Each selection change is expected to bring exactly one button update, no more.
    QCOMPARE(buttons.size(), changes.size());
    const DownloadCollectionTreeView::ButtonStates states = m_view->buttonStates();
    const QList<QVariant> last = buttons.last();
    // Only three flags are compared here; stop is not part of this check.
    QCOMPARE((QList<bool>{last[0].toBool(), last[1].toBool(), last[2].toBool()}),
             (QList<bool>{states.canPause, states.canResume, states.canCancel}));
    // Paused rows selected: they may start and be cancelled.
    const bool anyPaused =
        std::any_of(expected.begin(), expected.end(), [](int row) { return row % 3 != 0; });
    QCOMPARE(states.canResume, anyPaused);
    // Find may move the current row onto a match, so the current index is checked only for the
    // other actions.
    if (action != SelectionAction::Find) {
        QCOMPARE(m_view->currentIndex(), current);
    }
    // Ctrl+Down with every row selected must leave the order as it was, row by row.
    for (int row = 0; row < 1000; ++row) {
        QCOMPARE(root()->child(row)->id(), ids[row]); // nothing moved
    }
}

void TestDownloadCollectionTreeView::contextMenuEntriesPerSelection_data()
{
    QTest::addColumn<QList<Row>>("items");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("finished plain")
        << QList<Row>{{DownloadType::RemoteUrl, ItemDC::eFINISHED, {}}}
        << QStringList{"Open in folder", "Start (off)",   "Pause (off)",
                       "Remove",         "High Priority", "Low Priority"};
    QTest::newRow("running plain")
        << QList<Row>{{DownloadType::RemoteUrl, ItemDC::eDOWNLOADING, {}}}
        << QStringList{"Open in folder", "Start (off)",   "Pause",
                       "Cancel",         "High Priority", "Low Priority"};
    // A magnet without metadata has no content yet, so the folder and details entries are off
    // while Start and Cancel are on.
    QTest::newRow("magnet") << QList<Row>{{DownloadType::MagnetLink, ItemDC::ePAUSED, {}}}
                            << QStringList{"Open in folder (off)",
                                           "Torrent details (off)",
                                           "Start",
                                           "Pause (off)",
                                           "Cancel",
                                           "High Priority",
                                           "Low Priority"};
    // No torrent session holds it: no content to open.
    QTest::newRow("torrent without handle")
        << QList<Row>{{DownloadType::TorrentFile, ItemDC::eSEEDING, {}}}
        << QStringList{"Open in folder (off)", "Torrent details", "Start (off)", "Pause", "Remove",
                       "High Priority",        "Low Priority"};
    // The current row is the seeding magnet, so the folder and details entries follow it. Start,
    // Pause and Cancel reflect the whole selection: the paused plain row adds Start and Cancel,
    // and the seeding magnet adds Pause.
    QTest::newRow("current magnet, selection with a paused plain")
        << QList<Row>{{DownloadType::MagnetLink, ItemDC::eSEEDING, {}},
                      {DownloadType::RemoteUrl, ItemDC::ePAUSED, {}}}
        << QStringList{"Open in folder (off)", "Torrent details (off)", "Start", "Pause", "Cancel",
                       "High Priority",        "Low Priority"};
}

void TestDownloadCollectionTreeView::contextMenuEntriesPerSelection()
{
    QFETCH(QList<Row>, items);
    QFETCH(QStringList, entries);
    fillList(items);
    QList<int> rows;
    for (int i = 0; i < items.size(); ++i) {
        rows << i;
    }
    select(rows);
    QStringList shown;
    QString objectName;
    // Records the entries and object name of the menu that opens, then closes whatever opened so
    // the test cannot hang on it.
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            shown = menuEntries(menu);
            objectName = menu->objectName();
        }
        widget->close();
    });
    // A right click on empty space still opens the menu of the current row.
    emit m_view->customContextMenuRequested(QPoint(5, m_view->viewport()->height() - 5));
    // The menu runs its own loop inside the emit, so `shown` is already filled when the emit
    // returns.
    QCOMPARE(shown, entries);
    QCOMPARE(objectName, QStringLiteral("DownloadContextMenu"));
}

void TestDownloadCollectionTreeView::noMenuWithoutCurrentRow()
{
    fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    // Without a current row, the test expects no menu at all, even with a row in the list.
    m_view->setCurrentIndex(QModelIndex());
    bool opened = false;
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        opened = true;
        widget->close();
    });
    emit m_view->customContextMenuRequested(QPoint(5, 5));
    // A menu would have run its own loop inside the call.
    QVERIFY(!opened);
    // No popup may be left behind either.
    QVERIFY(!QApplication::activePopupWidget());
}

void TestDownloadCollectionTreeView::keysSelectCopyAndIgnoreNavigation()
{
    fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, "http://127.0.0.1:9/a file.bin"},
              {DownloadType::RemoteUrl, ItemDC::eFINISHED, "http://127.0.0.1:9/b.bin"},
              {DownloadType::MagnetLink, ItemDC::ePAUSED, "magnet:?xt=urn:btih:abc&dn=x y"}});
    m_view->setFocus();

    // Ctrl+C with nothing selected leaves the clipboard alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    select({});
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

    // Ctrl+A selects all three rows.
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_view->selectionModel()->selectedRows(0).size(), 3);

    select({0, 2});
    // Links are copied in row order, one per line, with spaces percent-encoded in both the http
    // link and the magnet: "a file.bin" becomes "a%20file.bin".
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("http://127.0.0.1:9/a%20file.bin\nmagnet:?xt=urn:btih:abc&dn=x%20y"));

    // No keyboard navigation: arrows, paging and Enter leave the current row and open nothing.
    select({1});
    QSignalSpy opened(m_view, &DownloadCollectionTreeView::signalOpenFolder);
    QSignalSpy activated(m_view, &QAbstractItemView::activated);
    // The letter key is in the list too, so no jump-to-name search may run.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageUp, Qt::Key_B,
                              Qt::Key_Return, Qt::Key_Enter}) {
        // The event is sent directly rather than through keyClick, so its accepted flag can be
        // read afterwards. An ignored key goes on to the parent widget.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(m_view, &press);
        QVERIFY2(!press.isAccepted(), qPrintable(QString::number(key)));
        QCOMPARE(m_view->currentIndex().row(), 1);
    }
    QCOMPARE(opened.size(), 0);
    QCOMPARE(activated.size(), 0);
    QCOMPARE(m_view->selectionModel()->selectedRows(0).size(), 1);
}

void TestDownloadCollectionTreeView::deleteKeyAsksOnlyForRunningDownloads()
{
    const QList<int> ids = fillList({{DownloadType::RemoteUrl, ItemDC::eFINISHED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eERROR, {}},
                                     {DownloadType::TorrentFile, ItemDC::eSEEDING, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    bool asked = false;
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        asked = true;
        widget->close();
    });
    // The selection is finished, errored and seeding rows, none of them running, so Delete removes
    // them without a question and only the queued row stays.
    select({0, 1, 2});
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_Delete);
    QVERIFY(!asked);
    QCOMPARE(root()->childCount(), 1);
    QCOMPARE(root()->child(0)->id(), ids[3]);
    // Nothing selected any more: nothing to ask or remove.
    QTest::keyClick(m_view, Qt::Key_Delete);
    QVERIFY(!asked);
    QCOMPARE(root()->childCount(), 1);
    // A queued download is asked about; closing the question removes nothing.
    select({0});
    // Only a queued row is selected now, so this Delete must ask. The watch closes the question
    // without answering Yes.
    QTest::keyClick(m_view, Qt::Key_Delete);
    QVERIFY(asked);
    QCOMPARE(root()->childCount(), 1); // closed without Yes
}

void TestDownloadCollectionTreeView::cancelQuestionRemembersItsCheckBox()
{
    const QList<int> ids = fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::ePAUSED, {}}});
    QString text;
    QString title;
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        QVERIFY(box->checkBox());
        QCOMPARE(box->checkBox()->text(), QStringLiteral("Don't show this again"));
        QVERIFY(!box->checkBox()->isChecked());
        // No leaves both rows in place and the setting on.
        box->button(QMessageBox::No)->click();
    });
    select({0});
    m_view->on_ItemCancel();
    QVERIFY(text.startsWith(QStringLiteral("Are you sure you wish to cancel this download?")));
    QCOMPARE(title, QStringLiteral("Dravik BitTorrent Client"));
    QCOMPARE(root()->childCount(), 2);
    QCOMPARE(utilities::readSetting(utilities::Setting::ShowCancelWarning).toBool(), true);

    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // With the box checked and Yes clicked, row 0 goes and the setting is stored as off.
        box->checkBox()->setChecked(true);
        box->button(QMessageBox::Yes)->click();
    });
    m_view->on_ItemCancel();
    QCOMPARE(root()->childCount(), 1);
    QCOMPARE(root()->child(0)->id(), ids[1]);
    QCOMPARE(utilities::readSetting(utilities::Setting::ShowCancelWarning).toBool(), false);

    // Not asked again.
    select({0});
    // No watch is pending here, so a question would block the test. Reaching the count of zero
    // shows the row was removed without one.
    m_view->on_ItemCancel();
    QCOMPARE(root()->childCount(), 0);
}

void TestDownloadCollectionTreeView::shiftDeleteAlwaysAsks()
{
    // The warning is turned off first, yet Shift+Delete still asks, and its box offers no
    // checkbox.
    utilities::writeSetting(utilities::Setting::ShowCancelWarning, false);
    fillList({{DownloadType::RemoteUrl, ItemDC::eFINISHED, {}}});
    QString text;
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        text = box->text();
        QVERIFY(!box->checkBox());
        box->button(QMessageBox::No)->click();
    });
    select({0});
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_Delete, Qt::ShiftModifier);
    QVERIFY(text.startsWith(QStringLiteral("Are you sure you wish to delete this download?")));
    QCOMPARE(root()->childCount(), 1);

    whenModalOpens(m_answers.get(), [](QWidget* widget) {
        qobject_cast<QMessageBox*>(widget)->button(QMessageBox::Yes)->click();
    });
    // The same row again, this time answered Yes, is removed.
    QTest::keyClick(m_view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(root()->childCount(), 0);
}

void TestDownloadCollectionTreeView::dragReorderKeepsItems()
{
    const QList<int> ids = fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}},
                                     {DownloadType::TorrentFile, ItemDC::ePAUSED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eFINISHED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    // The torrent row gets a hash and file priorities, so the move can be seen carrying more than
    // id, type and status.
    root()->child(1)->setHash(QStringLiteral("aGFzaDE="));
    root()->child(1)->setTorrentFilesPriorities({"7", "0", "2"});
    QVERIFY(m_view->dragEnabled());
    QCOMPARE(m_view->dragDropMode(), QAbstractItemView::InternalMove);

    // What the view's internal move does: the dragged rows are dropped, then removed.
    select({1, 2});
    const QModelIndexList dragged = m_view->selectionModel()->selectedRows(0);
    std::unique_ptr<QMimeData> mime(model()->mimeData(dragged));
    // Dropping at row 4 inserts the copies after the last row, giving six rows, before the
    // originals are removed, in the same order the view's internal move uses.
    QVERIFY(model()->dropMimeData(mime.get(), Qt::MoveAction, 4, 0, QModelIndex()));
    // Persistent indexes keep track of the sources while rows are removed: once row 1 goes, the
    // source that was at row 2 is at row 1.
    QList<QPersistentModelIndex> sources;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows(0)) {
        sources << index;
    }
    QCOMPARE(sources.size(), 2);
    for (const QPersistentModelIndex& index : qAsConst(sources)) {
        QVERIFY(model()->removeRows(index.row(), 1, index.parent()));
    }

    QCOMPARE(root()->childCount(), 4);
    QList<int> order;
    for (int row = 0; row < 4; ++row) {
        order << root()->child(row)->id();
        QCOMPARE(model()->findItemById(root()->child(row)->id()), root()->child(row));
        // The order numbers follow the rows once the sources are gone (the speed split
        // sorts by them).
        QCOMPARE(root()->child(row)->priority(), row);
    }
    // Rows 1 and 2 were moved to the end, so the list reads 0, 3, 1, 2 by the original rows.
    QCOMPARE(order, (QList<int>{ids[0], ids[3], ids[1], ids[2]}));
    // Looking up the old id must find the dropped copy, so the id moved with the row together with
    // its data.
    const TreeItem* torrent = model()->findItemById(ids[1]);
    QCOMPARE(torrent->hash(), QStringLiteral("aGFzaDE="));
    QCOMPARE(torrent->torrentFilesPriorities(), (QStringList{"7", "0", "2"}));
    QCOMPARE(torrent->downloadType(), DownloadType::TorrentFile);
    QCOMPARE(torrent->status(), ItemDC::ePAUSED);
}

void TestDownloadCollectionTreeView::ctrlArrowsMoveSelection()
{
    const QList<int> ids = fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eQUEUED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    select({2});
    m_view->setFocus();
    // Row 2 moves up to row 1, and the selection follows it.
    QTest::keyClick(m_view, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(root()->child(1)->id(), ids[2]);
    QCOMPARE(m_view->selectionModel()->selectedRows(0).size(), 1);
    QCOMPARE(m_view->selectionModel()->selectedRows(0).first().row(), 1);
    m_view->on_MoveUp();
    QCOMPARE(root()->child(0)->id(), ids[2]);
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ControlModifier);
    // Three moves down from row 0 reach row 2 after two; the third leaves it at the bottom.
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ControlModifier); // stays at the bottom
    QCOMPARE(root()->child(2)->id(), ids[2]);
    QCOMPARE(m_view->selectionModel()->selectedRows(0).first().row(), 2);
}

// "Select Completed" on a long list where the finished downloads come in pairs: Ctrl+Down moves
// them in one change of the list, and Delete takes each pair out in one removal.
void TestDownloadCollectionTreeView::scatteredSelectionMovesAndGoesAtOnce()
{
    const int rows = 1000;
    QList<Row> items;
    for (int row = 0; row < rows; ++row) {
        // Finished rows come in pairs at 1-2, 5-6, and so on: 500 of the 1000 rows.
        items << Row{DownloadType::RemoteUrl,
                     row % 4 == 1 || row % 4 == 2 ? ItemDC::eFINISHED : ItemDC::ePAUSED,
                     {}};
    }
    const QList<int> ids = fillList(items);
    m_view->setFocus();
    m_view->selectCompletedItems();
    QSignalSpy layouts(model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);

    // Each pair moves down past the paused row beneath it: the pair at 1-2 ends up at 2-3, and the
    // row at r now holds the item that was at r - 1. This happens in a single layout change with
    // no insertions or removals.
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(layouts.size(), 1);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(removed.size(), 0);
    QList<int> expectedRows;
    for (int row = 0; row < rows; ++row) {
        const bool finished = root()->child(row)->status() == ItemDC::eFINISHED;
        QCOMPARE(finished, row % 4 >= 2);
        if (finished) {
            expectedRows << row;
            QCOMPARE(root()->child(row)->id(), ids[row - 1]);
        }
        QCOMPARE(root()->child(row)->priority(), row);
    }
    QCOMPARE(selectedRowNumbers(m_view->selectionModel()), expectedRows);

    // Finished downloads only: no question.
    QTest::keyClick(m_view, Qt::Key_Delete);
    // After the move each finished pair sits in adjacent rows, so the 500 rows go in 250 removals
    // and the 500 paused rows remain.
    QCOMPARE(removed.size(), rows / 4);
    QCOMPARE(root()->childCount(), rows / 2);
    for (int row = 0; row < rows / 2; ++row) {
        QCOMPARE(root()->child(row)->status(), ItemDC::ePAUSED);
        QCOMPARE(root()->child(row)->priority(), row);
    }
    QVERIFY(m_view->selectionModel()->selectedRows(0).isEmpty());
}

void TestDownloadCollectionTreeView::columnWidthsRestored_data()
{
    QTest::addColumn<QVariant>("stored");
    // Sections 1 to 7; 0 where the column is fitted to its header and values in the font at
    // hand, which is at least as wide as its header.
    QTest::addColumn<QList<int>>("widths");

    // The widths this test expects when nothing usable is stored: 200, 100 and 80 for sections 1,
    // 5 and 7; the others are fitted to their content.
    const QList<int> fitted{200, 0, 0, 0, 100, 0, 80};
    QTest::newRow("none") << QVariant() << fitted;
    QTest::newRow("seven") << QVariant(QStringList{"150", "90", "60", "61", "62", "63", "64"})
                           << QList<int>{150, 90, 60, 61, 62, 63, 64};
    // Too narrow for any header: none of them may stay.
    QTest::newRow("six") << QVariant(QStringList{"11", "12", "13", "14", "15", "16"}) << fitted;
    // One entry that is not a number makes the whole stored list be ignored, not just that column.
    QTest::newRow("bad third") << QVariant(QStringList{"11", "12", "x", "14", "15", "16", "17"})
                               << fitted;
}

void TestDownloadCollectionTreeView::columnWidthsRestored()
{
    QFETCH(QVariant, stored);
    QFETCH(QList<int>, widths);
    m_window.reset(); // writes the widths of the view of init()
    // Cleared so that only `stored` is seen by the new view.
    QSettings().remove(utilities::settingKey(utilities::Setting::DownloadsHeaderSizes));
    if (stored.isValid()) {
        utilities::writeSetting(utilities::Setting::DownloadsHeaderSizes, stored);
    }
    // The view is not in a window; it takes its widths when the model is set.
    DownloadCollectionTreeView view;
    QHeaderView* header = view.header();
    view.setDownloadModel(model());
    // Section 0 is the hidden id column.
    QVERIFY(header->isSectionHidden(0));
    QVERIFY(!header->sectionsMovable());
    QVERIFY(!view.isSortingEnabled());
    for (int section = 1; section <= 7; ++section) {
        const int expected = widths[section - 1];
        if (expected > 0) {
            QCOMPARE(header->sectionSize(section), expected);
        } else {
            QVERIFY2(header->sectionSize(section) >= header->sectionSizeHint(section),
                     qPrintable(QString::number(section)));
            // Every stored value in the rejected rows is 17 or less, so a width above 17 tells a
            // fitted column apart from any of them.
            QVERIFY(header->sectionSize(section) > 17);
        }
    }
}

void TestDownloadCollectionTreeView::columnWidthsSavedOnDestruction()
{
    m_view->header()->resizeSection(1, 321);
    m_view->header()->resizeSection(7, 45);
    // The seven widths are read back from the header to compare with what the view stores.
    const QList<int> widths = [this] {
        QList<int> list;
        for (int section = 1; section <= 7; ++section) {
            list << m_view->header()->sectionSize(section);
        }
        return list;
    }();
    // Destroying the window destroys the view, which stores the widths.
    m_window.reset();
    const QStringList stored =
        utilities::readSetting(utilities::Setting::DownloadsHeaderSizes).toStringList();
    QCOMPARE(stored.size(), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(stored[i].toInt(), widths[i]);
    }
    // Section 1's width is stored as its decimal text.
    QCOMPARE(stored[0], QStringLiteral("321"));

    // The next view starts with them.
    DownloadCollectionTreeView view;
    view.setDownloadModel(model());
    QCOMPARE(view.header()->sectionSize(1), 321);
}

// The first start, as the program runs it: the model is set, then the window gets the style
// sheet, then it is shown. Every header and the usual values then show whole.
void TestDownloadCollectionTreeView::firstStartColumnsShowHeadersAndValues()
{
    m_window.reset();
    // The widths just written by init's view are removed, so this view goes through the
    // first-start path.
    QSettings().remove(utilities::settingKey(utilities::Setting::DownloadsHeaderSizes));
    fillList({{DownloadType::RemoteUrl, ItemDC::eERROR, {}},
              {DownloadType::RemoteUrl, ItemDC::eCONNECTING, {}},
              {DownloadType::TorrentFile, ItemDC::eDOWNLOADING, {}},
              {DownloadType::RemoteUrl, ItemDC::eFINISHED, {}}});
    // Long values of their kinds: an error text, a 2147483648-byte size and speeds with a decimal
    // part, so the fitted columns must leave room for them.
    root()->child(0)->setErrorDescription(QStringLiteral("HTTP status: 404"));
    root()->child(0)->setSize(2147483648);
    root()->child(0)->setSizeCurrDownl(39552286);
    root()->child(2)->setDownloadSpeed(6691.8f);
    root()->child(2)->setUploadSpeed(12034.5f);
    root()->child(2)->setSize(857735168);
    root()->child(2)->setSizeCurrDownl(814209024);
    root()->child(3)->setSize(857735168);
    root()->child(3)->setSizeCurrDownl(857735168);

    QFile sheet(QStringLiteral(":/style.css"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    QMainWindow window;
    auto* view = new DownloadCollectionTreeView(&window);
    view->setObjectName(QStringLiteral("listUrls"));
    window.setCentralWidget(view);
    view->setDownloadModel(model());
    window.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    window.resize(927, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QHeaderView* header = view->header();
    // The style draws a cell's text inside this margin on either side.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    for (int section = 1; section <= 6; ++section) {
        const QString title = model()->headerData(section, Qt::Horizontal).toString();
        QVERIFY2(header->sectionSize(section) >= header->sectionSizeHint(section),
                 qPrintable(title));
        if (section == 1 || section == 5) {
            continue; // names have their tool tips; the progress is a bar
        }
        for (int row = 0; row < 4; ++row) {
            const QString text = model()->index(row, section).data().toString();
            const int room = header->sectionSize(section) - 2 * margin;
            QVERIFY2(view->fontMetrics().elidedText(text, Qt::ElideRight, room) == text,
                     qPrintable(title + ": " + text));
        }
    }
    QCOMPARE(model()->index(0, 2).data().toString(), QStringLiteral("Error: HTTP status: 404"));
    // Speeds are shown with one decimal in KB/s.
    QCOMPARE(model()->index(2, 3).data().toString(), QStringLiteral("6691.8 KB/s"));
    // Stored again as they are, they are the next start's widths.
    const int status = header->sectionSize(2);
    window.close();
    // Deleting the view stores its widths; the next view must read section 2 back at the same
    // width.
    delete view;
    DownloadCollectionTreeView next;
    next.setDownloadModel(model());
    QCOMPARE(next.header()->sectionSize(2), status);
}

void TestDownloadCollectionTreeView::cutNamesShowWholeInToolTips_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("tip"); // empty: none

    const QString longName = QStringLiteral("ubuntu-22.04.3-desktop-amd64-with-extras.iso");
    const QString url = QStringLiteral("http://127.0.0.1:9/") + longName;
    QTest::newRow("cut") << url << 80 << longName;
    QTest::newRow("whole") << url << 600 << QString();
    // The tip escapes markup, so "<b>" shows as "&lt;b&gt;" instead of being drawn bold.
    QTest::newRow("cut, with markup")
        << QStringLiteral("http://127.0.0.1:9/<b>bold-and-a-long-name.bin") << 80
        << QStringLiteral("&lt;b&gt;bold-and-a-long-name.bin");
}

void TestDownloadCollectionTreeView::cutNamesShowWholeInToolTips()
{
    QFETCH(QString, url);
    QFETCH(int, width);
    QFETCH(QString, tip);
    // The view gets a DownloadCollectionDelegate, the delegate whose name-cell tips this test
    // checks.
    m_view->setItemDelegate(new DownloadCollectionDelegate(m_view));
    fillList({{DownloadType::RemoteUrl, ItemDC::eERROR, url}});
    m_view->header()->resizeSection(1, width);
    // Any tip left over from an earlier row is hidden first, and the test waits until it is gone.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    const auto askForTip = [this](int column) {
        const QPoint at = m_view->visualRect(model()->index(0, column)).center();
        // A ToolTip help event at the cell's centre, sent straight to the viewport, stands in for
        // the mouse hovering there.
        QHelpEvent event(QEvent::ToolTip, at, m_view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(m_view->viewport(), &event);
    };
    askForTip(1);
    if (tip.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(tip), qPrintable(QToolTip::text()));
    }

    // The status of a failed download keeps the model's own tip.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    askForTip(2);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), model()->index(0, 2).data(Qt::ToolTipRole).toString());
    QToolTip::hideText();
}

void TestDownloadCollectionTreeView::emptyListShowsHint()
{
    // A band across the middle half of the view's width, 80 pixels high, starting 30 above half
    // its height.
    const QRect centre(m_view->width() / 4, m_view->height() / 2 - 30, m_view->width() / 2, 80);
    // The first paint may come later, so the test waits. Over 50 grey pixels means the hint is
    // drawn.
    QTRY_VERIFY(countGrayPixels(m_view->grab().toImage(), centre) > 50);
    fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    // With one row the band holds no grey pixel at all.
    QCOMPARE(countGrayPixels(m_view->grab().toImage(), centre), 0);
    fillList({});
    QVERIFY(countGrayPixels(m_view->grab().toImage(), centre) > 50);
}

void TestDownloadCollectionTreeView::findSelectsMatchesIgnoringCase()
{
    // "Report-FINAL.pdf" and "final.iso" match "final" when case is ignored; "other.bin" does not.
    fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, "http://127.0.0.1:9/Report-FINAL.pdf"},
              {DownloadType::RemoteUrl, ItemDC::eQUEUED, "http://127.0.0.1:9/other.bin"},
              {DownloadType::RemoteUrl, ItemDC::eFINISHED, "http://127.0.0.1:9/final.iso"}});
    select({1});
    QString label;
    QString title;
    whenModalOpens(m_answers.get(), [&](QWidget* widget) {
        auto* dialog = qobject_cast<QInputDialog*>(widget);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        QVERIFY(dialog->labelText().startsWith(QStringLiteral("Substring to select:")));
        dialog->setTextValue(QStringLiteral("final"));
        // The label is read after the text is set, so it shows the count of matches the dialog has
        // already found.
        label = dialog->labelText();
        dialog->accept();
    });
    m_view->showFindDialog();
    QCOMPARE(title, QStringLiteral("Find Items"));
    QCOMPARE(label, QStringLiteral("Substring to select (2 items found):"));
    // Row 1, selected before, is dropped: the matches replace the selection.
    QModelIndexList rows = m_view->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].row(), 0);
    QCOMPARE(rows[1].row(), 2);

    // Cancelled: the selection stays.
    whenModalOpens(m_answers.get(), [](QWidget* widget) {
        auto* dialog = qobject_cast<QInputDialog*>(widget);
        dialog->setTextValue(QStringLiteral("other"));
        dialog->reject();
    });
    m_view->showFindDialog();
    QCOMPARE(m_view->selectionModel()->selectedRows(0).size(), 2);

    // The completed ones, after the caller cleared the selection.
    m_view->selectionModel()->clearSelection();
    m_view->selectCompletedItems();
    rows = m_view->selectionModel()->selectedRows(0);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].row(), 2);
    m_view->invertSelection();
    rows = m_view->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].row(), 0);
    QCOMPARE(rows[1].row(), 1);
}

void TestDownloadCollectionTreeView::pauseAllAndResumeAllLeaveTheRoot()
{
    fillList({{DownloadType::RemoteUrl, ItemDC::eQUEUED, {}},
              {DownloadType::RemoteUrl, ItemDC::eDOWNLOADING, {}},
              {DownloadType::RemoteUrl, ItemDC::eFINISHED, {}},
              {DownloadType::RemoteUrl, ItemDC::eERROR, {}}});
    QSignalSpy pauses(model(), &DownloadCollectionModel::signalPauseDownloadItemWithID);
    QSignalSpy states(m_view, &DownloadCollectionTreeView::signalButtonChangePauseImage);
    // Only the queued and the running rows are paused, which gives two pause signals; the finished
    // and errored rows keep their status.
    m_view->pauseAllItems();
    QCOMPARE(root()->status(), ItemDC::eUNKNOWN);
    QCOMPARE(pauses.size(), 2);
    QCOMPARE(root()->child(0)->status(), ItemDC::ePAUSED);
    QCOMPARE(root()->child(1)->status(), ItemDC::ePAUSED);
    QCOMPARE(root()->child(2)->status(), ItemDC::eFINISHED);
    QCOMPARE(root()->child(3)->status(), ItemDC::eERROR);
    QVERIFY(!states.isEmpty());

    QSignalSpy continues(model(), &DownloadCollectionModel::signalContinueDownloadItemWithID);
    // Three continue signals: the two paused rows and the errored one, which all become queued
    // while the finished row stays finished.
    m_view->resumeAllItems();
    QCOMPARE(root()->status(), ItemDC::eUNKNOWN);
    QCOMPARE(continues.size(), 3);
    QCOMPARE(root()->child(0)->status(), ItemDC::eQUEUED);
    QCOMPARE(root()->child(1)->status(), ItemDC::eQUEUED);
    QCOMPARE(root()->child(2)->status(), ItemDC::eFINISHED);
    QCOMPARE(root()->child(3)->status(), ItemDC::eQUEUED);

    // The selection's own start and pause.
    select({0, 2});
    m_view->pauseDownloadItem();
    QCOMPARE(root()->child(0)->status(), ItemDC::ePAUSED);
    QCOMPARE(root()->child(2)->status(), ItemDC::eFINISHED);
    m_view->startDownloadItem();
    QCOMPARE(root()->child(0)->status(), ItemDC::eQUEUED);
    QCOMPARE(root()->child(2)->status(), ItemDC::eFINISHED);
}

void TestDownloadCollectionTreeView::finishedDownloadsAreAnnounced()
{
    QSignalSpy finished(m_view, &DownloadCollectionTreeView::signalDownloadFinished);
    ItemDC item;
    item.setDownloadType(DownloadType::RemoteUrl);
    item.setDownloadedFileName(QStringLiteral("/tmp/somewhere/film.mkv"));
    item.setStatus(ItemDC::eERROR);
    // An ItemDC passed straight through the model's signal; in error, it is not announced.
    emit model()->downloadingFinished(item);
    QCOMPARE(finished.size(), 0);
    item.setStatus(ItemDC::eFINISHED);
    emit model()->downloadingFinished(item);
    QCOMPARE(finished.size(), 1);
    // Only the file's name is announced, not its folder.
    QCOMPARE(finished[0][0].toString(), QStringLiteral("film.mkv"));
    // A torrent without a session has no content to name.
    item.setDownloadType(DownloadType::TorrentFile);
    item.setStatus(ItemDC::eSEEDING);
    emit model()->downloadingFinished(item);
    QCOMPARE(finished.size(), 1);
}

void TestDownloadCollectionTreeView::openFolderAndExistingItem()
{
    const QList<int> ids = fillList({{DownloadType::RemoteUrl, ItemDC::eFINISHED, {}},
                                     {DownloadType::MagnetLink, ItemDC::ePAUSED, {}},
                                     {DownloadType::RemoteUrl, ItemDC::eQUEUED, {}}});
    root()->child(0)->setDownloadedFileName(QStringLiteral("/data/film.mkv"));
    QSignalSpy folder(m_view, &DownloadCollectionTreeView::signalOpenFolder);
    QSignalSpy torrentFolder(m_view, &DownloadCollectionTreeView::signalOpenTorrentFolder);
    select({1});
    // The magnet has no file yet, so opening its folder emits neither signal.
    m_view->on_OpenFolder();
    QCOMPARE(folder.size() + torrentFolder.size(), 0);
    select({0});
    const QRect rect = m_view->visualRect(model()->index(0, 1));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    // A double click on the name cell of a finished row asks for its folder with the full file
    // path.
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(folder.size(), 1);
    QCOMPARE(folder[0][0].toString(), QStringLiteral("/data/film.mkv"));

    // Adding a link that is already listed selects that row alone.
    select({0, 1});
    // Adding the link of row 2 again creates no new row and selects the existing one alone.
    model()->addItemsToModel({root()->child(2)->initialURL()}, DownloadType::Unknown);
    QCOMPARE(root()->childCount(), 3);
    const QModelIndexList rows = m_view->selectionModel()->selectedRows(0);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(model()->itemFromIndex(rows[0])->id(), ids[2]);
}

void TestDownloadCollectionTreeView::aChangedRowRepaintsOnlyItself_data()
{
    QTest::addColumn<RowChange>("change");
    QTest::newRow("status") << RowChange([](int id) {
        ItemDC item;
        item.setId(id);
        item.setStatus(ItemDC::eSTALLED);
        // The row's status is changed to stalled through the model's own slot.
        model()->on_statusChange(item);
    });
    // From the hidden id column on.
    QTest::newRow("metadata") << RowChange([](int id) {
        ItemDC item;
        item.setId(id);
        item.setDownloadedFileName(QStringLiteral("film.mkv"));
        item.setSize(2000);
        model()->on_magnetLinkInfoReceived(item);
    });
    // Two reports in a row for the same item, as a running download sends them.
    QTest::newRow("progress and speed") << RowChange([](int id) {
        ItemDC item;
        item.setId(id);
        item.setSizeCurrDownl(300);
        model()->on_sizeCurrDownlChange(item);
        item.setDownloadSpeed(1000);
        model()->on_speedChange(item);
    });
}

// Many downloads report every second; on a long list most of them are out of sight. Repainting
// the whole list for each one costs the window more than the reports themselves.
void TestDownloadCollectionTreeView::aChangedRowRepaintsOnlyItself()
{
    QFETCH(RowChange, change);
    QList<Row> rows;
    for (int i = 0; i < 200; ++i) {
        // 200 running rows, far more than the 400-pixel window shows. Each gets a size of 1000 so
        // that its progress has something to show.
        rows << Row{DownloadType::RemoteUrl, ItemDC::eDOWNLOADING, {}};
    }
    const QList<int> ids = fillList(rows);
    for (int i = 0; i < root()->childCount(); ++i) {
        root()->child(i)->setSize(1000);
    }
    PaintRecorder painted(m_view->viewport());
    // The first full paint is awaited and then discarded.
    QTRY_VERIFY(!painted.painted().isEmpty());
    painted.take();
    const QRect shown = m_view->viewport()->rect();
    QVERIFY(!shown.intersects(
        m_view->visualRect(model()->index(150, DownloadCollectionModel::NameColumn))));

    // One row out of sight and one in sight change: only the second is painted again; and so
    // once the list is scrolled to its end.
    for (const auto& rows : {std::make_pair(150, 2), std::make_pair(2, 195)}) {
        if (rows.second == 195) {
            m_view->scrollToBottom();
            QTRY_VERIFY(!painted.painted().isEmpty());
            painted.take();
        }
        change(ids[rows.first]);
        change(ids[rows.second]);
        QTRY_VERIFY(!painted.painted().isEmpty());
        const QRegion region = painted.take();
        const QRect row =
            m_view->visualRect(model()->index(rows.second, DownloadCollectionModel::NameColumn));
        // The strip spans the viewport's full width at the changed row's height, so any column of
        // that row may repaint but nothing above or below it.
        const QRect rowStrip(shown.left(), row.top(), shown.width(), row.height());
        QVERIFY2(
            rowStrip.contains(region.boundingRect()),
            qPrintable(QStringLiteral("row %1: painted %2,%3 %4x%5, the row is at y %6, %7 high")
                           .arg(rows.second)
                           .arg(region.boundingRect().x())
                           .arg(region.boundingRect().y())
                           .arg(region.boundingRect().width())
                           .arg(region.boundingRect().height())
                           .arg(row.top())
                           .arg(row.height())));
    }
}

DRAVIK_TEST_MAIN(TestDownloadCollectionTreeView)
#include "tst_downloadcollectiontreeview.moc"
