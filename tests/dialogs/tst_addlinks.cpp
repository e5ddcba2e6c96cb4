#include "dialogs/addlinks.h"
#include "support/testmain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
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
    option.rect = QRect(cell.left(), cell.top(), list->columnWidth(0), cell.height());
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect indicator =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, indicator.center());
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
        QTreeWidget* list = rows(dialog);
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("http://b/2"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("magnet:?xt=urn:btih:aa"));
        QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("HTTP://B/2"));
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list->topLevelItem(row)->checkState(0), Qt::Checked);
            QCOMPARE(list->topLevelItem(row)->text(2), QStringLiteral("High"));
            // Every row shows its priority chooser all the time.
            QVERIFY(qobject_cast<QComboBox*>(list->itemWidget(list->topLevelItem(row), 2)) !=
                    nullptr);
        }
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

        clickCheckBox(list, 0);
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QVERIFY(button(dialog, "selectAllButton")->isEnabled());
        QVERIFY(button(dialog, "selectNoneButton")->isEnabled());
        QCOMPARE(dialog.checkedLinks(), QStringList({"http://a/2"}));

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
        combo->setCurrentText(QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Low"));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("High"));

        // A double click edits a link; the edited text is what the caller gets.
        const QRect cell = list->visualItemRect(list->topLevelItem(0));
        const QPoint linkCell(list->columnViewportPosition(1) + 10, cell.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, linkCell);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, linkCell);
        QLineEdit* editor = nullptr;
        QTRY_VERIFY((editor = list->viewport()->findChild<QLineEdit*>()) != nullptr);
        editor->setText(QStringLiteral("http://a/edited"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(dialog.checkedLinks(), QStringList({"http://a/edited", "http://a/2"}));
    }
};

DRAVIK_TEST_MAIN(TestAddLinks)

#include "tst_addlinks.moc"
