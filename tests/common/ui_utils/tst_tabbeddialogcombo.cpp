/*
 * Tests a combo box for tabbed dialogs. Ctrl+Tab and Ctrl+Shift+Tab pressed on it turn the
 * enclosing QTabWidget's page forward or back, wrapping at either end, while the combo's own
 * selection stays put and other keys still reach the combo. With no tab widget above it, Ctrl+Tab
 * leaves the selection alone. A last case opens the popup under Fusion and under the application's
 * style and checks that every entry's text fits in its visible row.
 */
#include "app/dravikstyle.h"
#include "common/ui_utils/tabbeddialogcombo.h"
#include "support/testmain.h"

#include <QAbstractItemView>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>

class TestTabbedDialogCombo : public QObject
{
    Q_OBJECT

private slots:
    void keysSwitchPages_data();
    void keysSwitchPages();
    void keysWithoutTabWidget();
    void popupFitsItsEntries_data();
    void popupFitsItsEntries();
};

void TestTabbedDialogCombo::keysSwitchPages_data()
{
    QTest::addColumn<int>("startPage");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("page");

    // Three pages, so indexes run 0 to 2: forward from 2 wraps to 0, and back from 0 wraps to 2.
    QTest::newRow("next") << 0 << true << 1;
    QTest::newRow("next from the last wraps") << 2 << true << 0;
    QTest::newRow("previous") << 2 << false << 1;
    QTest::newRow("previous from the first wraps") << 0 << false << 2;
}

void TestTabbedDialogCombo::keysSwitchPages()
{
    QFETCH(int, startPage);
    QFETCH(bool, forward);
    QFETCH(int, page);

    QTabWidget tabs;
    auto* general = new QWidget;
    // The combo is put on the first page, so adding that page places it inside the tab widget.
    auto* combo = new ui_utils::TabbedDialogCombo(general);
    combo->addItems({QStringLiteral("English (English)"), QStringLiteral("Deutsch (German)")});
    tabs.addTab(general, QStringLiteral("General"));
    tabs.addTab(new QWidget, QStringLiteral("Downloads"));
    tabs.addTab(new QWidget, QStringLiteral("Advanced"));
    // The start page is set before any key is sent, so each row begins from its own page.
    tabs.setCurrentIndex(startPage);

    if (forward) {
        QTest::keyClick(combo, Qt::Key_Tab, Qt::ControlModifier);
    } else {
        // X11 delivers Ctrl+Shift+Tab as Backtab.
        QTest::keyClick(combo, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    }
    QCOMPARE(tabs.currentIndex(), page);
    // The combo starts at its first item and must still be there, so the key only moved the page.
    QCOMPARE(combo->currentIndex(), 0);

    // Other keys still reach the combo box.
    QTest::keyClick(combo, Qt::Key_Down);
    // Down selects the second item, index 1, and the page chosen above stays.
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(tabs.currentIndex(), page);
}

void TestTabbedDialogCombo::keysWithoutTabWidget()
{
    QWidget dialog;
    auto* combo = new ui_utils::TabbedDialogCombo(&dialog);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    // With no tab widget anywhere above the combo, the key must not change the combo's item
    // either.
    QTest::keyClick(combo, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(combo->currentIndex(), 0);
}

void TestTabbedDialogCombo::popupFitsItsEntries_data()
{
    QTest::addColumn<bool>("applicationStyle");
    QTest::newRow("Qt's style") << false;
    // The program's, which widens plain combo lists to their longest item.
    QTest::newRow("application style") << true;
}

// A box narrower than its entries (a language list in a translated dialog) shows every entry
// whole in its popup.
void TestTabbedDialogCombo::popupFitsItsEntries()
{
    QFETCH(bool, applicationStyle);
    // QApplication::setStyle takes ownership of the style object, so neither branch deletes it
    // here.
    QStyle* style = applicationStyle ? static_cast<QStyle*>(new DravikStyle)
                                     : QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setStyle(style);
    QWidget dialog;
    auto* combo = new ui_utils::TabbedDialogCombo(&dialog);
    const QStringList entries = {QStringLiteral("English (English)"),
                                 QStringLiteral("A language with a very long name (Long)")};
    combo->addItems(entries);
    // At 120 pixels wide, the box is narrower than the long entry, so the popup has to be wider
    // than the box.
    combo->setGeometry(10, 10, 120, 26);
    dialog.resize(300, 200);
    dialog.show();
    // The popup is opened only after the window is on screen, so its geometry is real.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    combo->showPopup();
    QAbstractItemView* list = combo->view();
    // QTRY_VERIFY keeps polling until the popup's list is visible or the timeout runs out.
    QTRY_VERIFY(list->isVisible());
    const QFontMetrics metrics(list->font());
    // The style cuts an item's text that is wider than the item less its text margins.
    const int margins =
        2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    for (int row = 0; row < entries.size(); ++row) {
        // The part of the item inside the list's viewport is what the user sees.
        const int shown = list->visualRect(combo->model()->index(row, 0))
                              .intersected(list->viewport()->rect())
                              .width();
        // The text's advance in the list's own font plus both margins is the width the row needs
        // to show the text uncut.
        const int needed = metrics.horizontalAdvance(entries.at(row)) + margins;
        QVERIFY2(needed <= shown, qPrintable(QStringLiteral("%1: %2 pixels needed, %3 shown")
                                                 .arg(entries.at(row))
                                                 .arg(needed)
                                                 .arg(shown)));
    }
    // Closed again so the popup does not stay open into the next data row.
    combo->hidePopup();
}

DRAVIK_TEST_MAIN(TestTabbedDialogCombo)

#include "tst_tabbeddialogcombo.moc"
