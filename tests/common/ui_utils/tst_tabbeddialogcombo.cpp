#include "app/dravikstyle.h"
#include "common/ui_utils/tabbeddialogcombo.h"
#include "support/testmain.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QTabWidget>
#include <QVBoxLayout>

class TestTabbedDialogCombo : public QObject
{
    Q_OBJECT

private slots:
    void keysSwitchPages_data();
    void keysSwitchPages();
    void keysWithoutTabWidget();
    void popupStaysWithinTheBox();
};

void TestTabbedDialogCombo::keysSwitchPages_data()
{
    QTest::addColumn<int>("startPage");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("page");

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
    auto* combo = new ui_utils::TabbedDialogCombo(general);
    combo->addItems({QStringLiteral("English (English)"), QStringLiteral("Deutsch (German)")});
    tabs.addTab(general, QStringLiteral("General"));
    tabs.addTab(new QWidget, QStringLiteral("Downloads"));
    tabs.addTab(new QWidget, QStringLiteral("Advanced"));
    tabs.setCurrentIndex(startPage);

    if (forward) {
        QTest::keyClick(combo, Qt::Key_Tab, Qt::ControlModifier);
    } else {
        // X11 delivers Ctrl+Shift+Tab as Backtab.
        QTest::keyClick(combo, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    }
    QCOMPARE(tabs.currentIndex(), page);
    QCOMPARE(combo->currentIndex(), 0);

    // Other keys still reach the combo box.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(tabs.currentIndex(), page);
}

void TestTabbedDialogCombo::keysWithoutTabWidget()
{
    QWidget dialog;
    auto* combo = new ui_utils::TabbedDialogCombo(&dialog);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    QTest::keyClick(combo, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(combo->currentIndex(), 0);
}

void TestTabbedDialogCombo::popupStaysWithinTheBox()
{
    // With the application style, which widens plain combo lists to their longest item.
    QApplication::setStyle(new DravikStyle);
    QWidget dialog;
    auto* combo = new ui_utils::TabbedDialogCombo(&dialog);
    combo->addItems({QStringLiteral("English (English)"),
                     QStringLiteral("A language with a very long name (Long)")});
    combo->setGeometry(10, 10, 120, 26);
    dialog.resize(300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    combo->showPopup();
    auto* container = combo->findChild<QFrame*>();
    QVERIFY(container);
    QTRY_VERIFY(container->isVisible());
    QVERIFY2(container->width() <= combo->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(container->width()).arg(combo->width())));
    combo->hidePopup();
}

DRAVIK_TEST_MAIN(TestTabbedDialogCombo)

#include "tst_tabbeddialogcombo.moc"
