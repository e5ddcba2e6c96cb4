/*
 * Drives the AddLinks dialog through its widgets as a user would. It checks which pasted links
 * become rows and how the check boxes and the select buttons follow each other. It also checks
 * that a chosen priority and an edited link reach checkedLinks, and that with thousands of links
 * only the rows in view carry a priority combo box. The helpers find the dialog's children by
 * object name and work on its tree widget, whose column 0 holds the check box, column 1 the link
 * and column 2 the priority.
 */
#include "dialogs/addlinks.h"
#include "support/testmain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolButton>
#include <QTreeWidget>

namespace {

QTreeWidget* rows(AddLinks& dialog)
{
    return dialog.findChild<QTreeWidget*>(QStringLiteral("listWidget"));
}

QToolButton* button(AddLinks& dialog, const char* name)
{
    return dialog.findChild<QToolButton*>(QLatin1String(name));
}

// Clicks a row's check box where a user would: on its indicator.
void clickCheckBox(QTreeWidget* list, int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    const QRect cell = list->visualItemRect(item);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    // The rect spans only column 0, so the style places the indicator where the first column draws
    // it rather than somewhere across the whole row.
    option.rect = QRect(cell.left(), cell.top(), list->columnWidth(0), cell.height());
    // The style lays out a check indicator only for an option that has this feature.
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect indicator =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    // Clicking the indicator's centre goes through the view's own mouse handling, the same path a
    // user's click takes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QComboBox* priorityEditor(QTreeWidget* list, int row)
{
    // Column 2 holds the priority combo box as an item widget. The cast gives null for a row with
    // no widget there.
    return qobject_cast<QComboBox*>(list->itemWidget(list->topLevelItem(row), 2));
}

// The rows that hold a live priority editor.
QList<int> rowsWithEditors(QTreeWidget* list)
{
    QList<int> found;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        // Any item widget counts, so the result can be compared directly with visibleRows.
        if (list->itemWidget(list->topLevelItem(row), 2)) {
            found << row;
        }
    }
    return found;
}

// The rows the viewport shows, wholly or in part.
QList<int> visibleRows(QTreeWidget* list)
{
    QList<int> found;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        // Uses intersects rather than contains, so a row cut off at the top or bottom edge still
        // counts as visible.
        if (list->visualItemRect(list->topLevelItem(row)).intersects(list->viewport()->rect())) {
            found << row;
        }
    }
    return found;
}

} // namespace

class TestAddLinks : public QObject
{
    Q_OBJECT

private slots:
    void rowsAreTheDistinctLinksInOrder()
    {
        AddLinks dialog({"http://b/2", "magnet:?xt=urn:btih:aa", "http://b/2", "HTTP://B/2"},
                        nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* list = rows(dialog);
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("http://b/2"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("magnet:?xt=urn:btih:aa"));
        QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("HTTP://B/2"));
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list->topLevelItem(row)->checkState(0), Qt::Checked);
            QCOMPARE(list->topLevelItem(row)->text(2), QStringLiteral("High"));
            // Every row in sight shows its priority chooser all the time.
            QVERIFY(qobject_cast<QComboBox*>(list->itemWidget(list->topLevelItem(row), 2)) !=
                    nullptr);
        }
        // Every row starts checked, so Select All has nothing to do and is disabled while Select
        // None is enabled.
        QVERIFY(!button(dialog, "selectAllButton")->isEnabled());
        QVERIFY(button(dialog, "selectNoneButton")->isEnabled());
        QCOMPARE(dialog.checkedLinks(),
                 QStringList({"http://b/2", "magnet:?xt=urn:btih:aa", "HTTP://B/2"}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Links"));
    }

    void clicksFollowTheSelectButtons()
    {
        AddLinks dialog({"http://a/1", "http://a/2"}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* list = rows(dialog);

        // Unchecking one of the two rows leaves a mix, so both select buttons are enabled.
        clickCheckBox(list, 0);
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QVERIFY(button(dialog, "selectAllButton")->isEnabled());
        QVERIFY(button(dialog, "selectNoneButton")->isEnabled());
        QCOMPARE(dialog.checkedLinks(), QStringList({"http://a/2"}));

        // With both rows unchecked, only Select All can change anything.
        clickCheckBox(list, 1);
        QVERIFY(button(dialog, "selectAllButton")->isEnabled());
        QVERIFY(!button(dialog, "selectNoneButton")->isEnabled());
        QVERIFY(dialog.checkedLinks().isEmpty());

        button(dialog, "selectAllButton")->click();
        QCOMPARE(dialog.checkedLinks(), QStringList({"http://a/1", "http://a/2"}));
        QVERIFY(!button(dialog, "selectAllButton")->isEnabled());
        button(dialog, "selectNoneButton")->click();
        QVERIFY(dialog.checkedLinks().isEmpty());
        QVERIFY(!button(dialog, "selectNoneButton")->isEnabled());

        // Add accepts with nothing checked: the caller then adds nothing.
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.findChild<QPushButton*>(QStringLiteral("addButton"))->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // The same dialog is run a second time to show that Cancel gives Rejected.
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    void priorityAndEditedLinks()
    {
        AddLinks dialog({"http://a/1", "http://a/2"}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* list = rows(dialog);

        auto* combo = qobject_cast<QComboBox*>(list->itemWidget(list->topLevelItem(1), 2));
        QVERIFY(combo);
        // Changing the combo box must write the item's column 2 text for row 1 only; row 0 stays
        // High.
        combo->setCurrentText(QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("High"));

        // A double click edits a link; the edited text is what the caller gets.
        const QRect cell = list->visualItemRect(list->topLevelItem(0));
        const QPoint linkCell(list->columnViewportPosition(1) + 10, cell.center().y());
        // The first click selects the row. The double click, 10 pixels into the link column, then
        // opens the line editor on the link.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, linkCell);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, linkCell);
        QLineEdit* editor = nullptr;
        // The editor appears later inside the viewport, so QTRY polls until it exists.
        QTRY_VERIFY((editor = list->viewport()->findChild<QLineEdit*>()) != nullptr);
        editor->setText(QStringLiteral("http://a/edited"));
        // Return commits the edit. checkedLinks then reports the edited text in the original
        // link's place, with the order kept.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(dialog.checkedLinks(), QStringList({"http://a/edited", "http://a/2"}));
    }

    // A long paste: the rows the user can see hold the priority choosers, the others only their
    // text, and a chooser made again for a row shows the priority chosen there.
    void manyLinksKeepEditorsForTheVisibleRows()
    {
        QStringList links;
        QStringList distinct;
        for (int i = 0; i < 3000; ++i) {
            // Every tenth link repeats one far above it.
            links << (i % 10 == 9 ? links.at(i / 2) : QStringLiteral("http://host/%1").arg(i));
            if (i % 10 != 9) {
                distinct << links.last();
            }
        }
        AddLinks dialog(links, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* list = rows(dialog);
        QCOMPARE(list->topLevelItemCount(), distinct.size());
        QCOMPARE(dialog.checkedLinks(), distinct);
        const int last = distinct.size() - 1;

        // Editors come and go as rows enter and leave the view, so the comparison is retried until
        // the two lists match.
        QTRY_COMPARE(rowsWithEditors(list), visibleRows(list));
        QVERIFY(priorityEditor(list, 0));
        // The last of the 2700 rows is far out of view, so it has no combo box.
        QVERIFY(!priorityEditor(list, last));

        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_COMPARE(rowsWithEditors(list), visibleRows(list));
        QVERIFY(!priorityEditor(list, 0));
        QVERIFY(priorityEditor(list, last));
        // Set while the last row is in view. The choice must live on in the item's text after the
        // widget is gone.
        priorityEditor(list, last)->setCurrentText(QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(last)->text(2), QStringLiteral("Low"));

        list->verticalScrollBar()->setValue(0);
        QTRY_COMPARE(rowsWithEditors(list), visibleRows(list));
        // A combo box made again for row 0 must show the item's stored priority.
        QCOMPARE(priorityEditor(list, 0)->currentText(), QStringLiteral("High"));
        QCOMPARE(list->topLevelItem(last)->text(2), QStringLiteral("Low"));

        // A taller window shows more rows, each with its chooser.
        const int shownBefore = visibleRows(list).size();
        // 300 pixels more height exposes more rows, and editors must appear for them too.
        dialog.resize(dialog.width(), dialog.height() + 300);
        QTRY_VERIFY(visibleRows(list).size() > shownBefore);
        QTRY_COMPARE(rowsWithEditors(list), visibleRows(list));

        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_COMPARE(rowsWithEditors(list), visibleRows(list));
        // The last row's combo box, made again after scrolling away and back, still shows Low,
        // read from the item's text.
        QCOMPARE(priorityEditor(list, last)->currentText(), QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("High"));
    }
};

DRAVIK_TEST_MAIN(TestAddLinks)

#include "tst_addlinks.moc"
