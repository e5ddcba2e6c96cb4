/*
 * Checks the program's item delegates, labels, line edit and style by painting into off-screen
 * images and reading pixels, or by driving widgets with synthetic events and watching signal spies
 * and the dynamic "state" property. The helpers in the anonymous namespace paint one progress cell
 * and scan rectangles of the result, comparing most colours for exact equality, so the colour
 * constants must match what the delegate draws. initTestCase installs DravikStyle first, and every
 * later slot runs under it.
 */
#include "app/buttonlabel.h"
#include "app/downloadcollectiondelegate.h"
#include "app/dravikstyle.h"
#include "app/elidedlabel.h"
#include "app/lineeditex.h"
#include "dialogs/comboboxdelegate.h"
#include "support/testmain.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionFocusRect>

namespace {

// Pixels are compared with == against these, so antialiased edge pixels of mixed colour count as
// neither fill nor groove.
const QRgb kGroove = qRgb(0xE5, 0xE5, 0xE5);
const QRgb kFill = qRgb(0x50, 0xBD, 0x40);
const QRgb kWhite = qRgb(0xFF, 0xFF, 0xFF);

// A progress cell 104 pixels wide: the bar inside it starts at x 2 and is 100 pixels wide.
const QRect kCell(0, 0, 104, 32);
// With kCell from (0,0) to (103,31), adjusting by (2,6,-2,-7) gives x 2..101 and y 6..24: 100
// pixels wide and 19 high.
const QRect kBar = kCell.adjusted(2, 6, -2, -7);

// The value goes into column 5 of a one-row, six-column model, and that index is the one painted;
// a caller may pass a shorter cell, as the list-row test does.
QImage paintProgressCell(double value, bool selected, const QRect& cell = kCell)
{
    QStandardItemModel model(1, 6);
    model.setData(model.index(0, 5), value);
    DownloadCollectionDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = cell;
    option.state = QStyle::State_Enabled;
    if (selected) {
        option.state |= QStyle::State_Selected;
    }
    // A background of its own, so neither groove colour is taken for the cell's.
    QImage image(cell.size(), QImage::Format_RGB32);
    // progressCellShowsNoNumberBesideTheBar repeats this colour as a literal, so both must stay
    // equal.
    image.fill(qRgb(0x20, 0x20, 0x80));
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 5));
    return image;
}

// The right-most column of the bar holding the fill colour; -1 for none.
int rightmostFill(const QImage& image)
{
    // Scans every row of the bar, not just one, and keeps the largest x; a 50-pixel fill from x 2
    // ends at x 51.
    int rightmost = -1;
    for (int y = kBar.top(); y <= kBar.bottom(); ++y) {
        for (int x = kBar.left(); x <= kBar.right(); ++x) {
            if (image.pixel(x, y) == kFill) {
                rightmost = qMax(rightmost, x);
            }
        }
    }
    return rightmost;
}

// QRect's right and bottom are inclusive, so the loops cover width × height pixels; callers
// compare against that product to prove an area is entirely one colour.
int countPixels(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// Pixels clearly darker than the background, that is text.
int countInk(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // qGray weighs red, green and blue 11:16:5 over 32; the cell background from
            // paintProgressCell has gray (32·11 + 32·16 + 128·5)/32 = 47, below 60, so it counts
            // as ink too, and areas passed here must lie where the delegate or the widget painted
            // over it.
            count += qGray(image.pixel(x, y)) < 60 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// QTest runs the private slots in declaration order, feeding each row of a _data slot to the slot
// of the same name.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progressBar_data();
    void progressBar();
    void progressCellShowsNoNumberBesideTheBar();
    void noFocusRectangle();
    void comboPopupFitsLongestItem();
    void elidedLabelReportsElision();
    void buttonLabelClicks_data();
    void buttonLabelClicks();
    void buttonLabelDisabled();
    void lineEditEscapeAndStates();
    void priorityEditor_data();
    void priorityEditor();
    void priorityCellShowsArrow();
};

void TestWidgets::initTestCase()
{
    // QApplication takes ownership of the style; noFocusRectangle draws through
    // QApplication::style() directly.
    QApplication::setStyle(new DravikStyle);
}

void TestWidgets::progressBar_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("selected");
    // The filled width in pixels of the 100-pixel bar; 0 for none.
    QTest::addColumn<int>("filled");

    // Because the bar is exactly 100 pixels wide, the percentage equals the filled width in
    // pixels; 150 % must still fill only 100.
    QTest::newRow("0 %: groove only") << 0.0 << false << 0;
    QTest::newRow("1 %: a sliver") << 1.0 << false << 1;
    QTest::newRow("3 %: half disc") << 3.0 << false << 3;
    QTest::newRow("50 %") << 50.0 << false << 50;
    QTest::newRow("50 % selected: white groove") << 50.0 << true << 50;
    QTest::newRow("98 %: rounded both ends") << 98.0 << false << 98;
    QTest::newRow("100 %") << 100.0 << false << 100;
    QTest::newRow("over 100 %: a full bar") << 150.0 << false << 100;
}

void TestWidgets::progressBar()
{
    QFETCH(double, value);
    QFETCH(bool, selected);
    QFETCH(int, filled);

    const QImage image = paintProgressCell(value, selected);
    const QRgb groove = selected ? kWhite : kGroove;
    // Row 9 for kBar, where the groove colour is uniform across the bar's width.
    const int top = kBar.top() + 3; // below the rounded corners, above the label

    if (filled == 0) {
        QCOMPARE(rightmostFill(image), -1);
    } else {
        // The fill is clipped one pixel beyond its width for the pen.
        const int rightmost = rightmostFill(image);
        // A fill of 2 or 3 pixels is the left half of a disc: it ends in the middle.
        const int least = filled <= 3 ? kBar.left() + filled / 2 : kBar.left() + filled - 1;
        QVERIFY2(rightmost >= least && rightmost <= kBar.left() + filled,
                 qPrintable(QString::number(rightmost)));
    }
    // Left out near the full end, where the probe points would fall on the fill or the rounded
    // right cap; for 50 % the groove is probed at x 54 and at x 98.
    if (filled <= 95) {
        QCOMPARE(image.pixel(kBar.left() + filled + 2, top), groove);
        QCOMPARE(image.pixel(kBar.right() - 3, top), groove);
    }
    // Fills of 1 to 3 pixels are discs, and from 96 upward the right end is rounded, so only this
    // middle range has a square edge.
    if (filled >= 4 && filled <= 95) {
        // Square on the right: the column right of the fill's edge is full height.
        const int edge = kBar.left() + filled - 1;
        // For 50 % the edge column is x 51, checked on the bar's top row 6 and bottom row 24.
        QCOMPARE(image.pixel(edge, kBar.top()), kFill);
        QCOMPARE(image.pixel(edge, kBar.bottom()), kFill);
    }
    if (filled >= 98) {
        // Rounded on the right: the corner pixel of the fill stays unpainted by it.
        QVERIFY(image.pixel(kBar.left() + filled - 1, kBar.top()) != kFill);
    }
    // The label: black text in the middle of the bar, whatever the fill.
    const QRect middle(kBar.center().x() - 20, kBar.top(), 40, kBar.height());
    QVERIFY(countInk(image, middle) > 5);
}

void TestWidgets::progressCellShowsNoNumberBesideTheBar()
{
    // A list row's height: the bar leaves 6 pixels above and 7 below it, where the cell's own
    // number would show through.
    const QRect row(0, 0, 104, 20);
    // For a 20-pixel row the bar spans y 6..12, leaving y 0..5 above and y 13..19 below.
    const QRect bar = row.adjusted(2, 6, -2, -7);
    const QImage image = paintProgressCell(57.25, false, row);
    const QRgb background = qRgb(0x20, 0x20, 0x80);
    const QRect above(0, 0, row.width(), bar.top());
    // The groove's pen reaches one pixel below its rectangle.
    const QRect below(0, bar.bottom() + 2, row.width(), row.bottom() - bar.bottom() - 1);
    // Any text drawn outside the bar, such as 57.25 written as a number, would change some of
    // these pixels.
    QCOMPARE(countPixels(image, above, background), above.width() * above.height());
    QCOMPARE(countPixels(image, below, background), below.width() * below.height());
}

void TestWidgets::noFocusRectangle()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    QStyleOptionFocusRect option;
    option.rect = image.rect().adjusted(2, 2, -2, -2);
    // Even with keyboard focus change set, the style must leave every pixel of the white image
    // untouched.
    option.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor = Qt::white;
    QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
    painter.end();
    QCOMPARE(countPixels(image, image.rect(), kWhite), image.width() * image.height());
}

void TestWidgets::comboPopupFitsLongestItem()
{
    QComboBox combo;
    const QString longest = QStringLiteral("A rather long language name (Long)");
    combo.addItems({QStringLiteral("en"), longest});
    combo.resize(80, 24);
    combo.show();
    combo.showPopup();
    // The popup must be at least as wide as the longest item plus two 'W' advances, although the
    // combo itself is only 80 pixels wide.
    const int needed = combo.fontMetrics().horizontalAdvance(longest + QLatin1String("WW"));
    QVERIFY2(combo.view()->width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(combo.view()->width()).arg(needed)));
    combo.hidePopup();
}

void TestWidgets::elidedLabelReportsElision()
{
    ElidedLabel label;
    const int line = label.fontMetrics().lineSpacing();
    QString text;
    for (int i = 0; i < 24; ++i) {
        text += QStringLiteral("word%1 ").arg(i);
    }
    label.setText(text.trimmed());
    // Two line spacings high and 150 pixels wide, so the 24 words cannot fit and the label must
    // elide.
    label.resize(150, 2 * line);
    QSignalSpy elision(&label, &ElidedLabel::elisionChanged);

    // Grabbing paints the label, and the painting is where elision is decided and the signal first
    // emitted.
    QImage narrow = label.grab().toImage();
    QCOMPARE(elision.count(), 1);
    QCOMPARE(elision.at(0).at(0).toBool(), true);
    QVERIFY(label.isElided());
    // Both lines carry text: the first whole, the second the elided rest.
    QVERIFY(countInk(narrow, QRect(0, 0, 150, line)) > 0);
    QVERIFY(countInk(narrow, QRect(0, line, 150, line)) > 0);

    // A second paint at the same size must not emit again: the signal fires only when the elided
    // state changes.
    label.grab();
    QCOMPARE(elision.count(), 1);

    // The full text's advance plus 20 pixels fits on one line, so the next paint flips the state
    // back to false.
    label.resize(label.fontMetrics().horizontalAdvance(text) + 20, 2 * line);
    label.grab();
    QCOMPARE(elision.count(), 2);
    QCOMPARE(elision.at(1).at(0).toBool(), false);
    QVERIFY(!label.isElided());
}

void TestWidgets::buttonLabelClicks_data()
{
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("stateAfter");

    // Released inside the 25×20 label, one click is expected and the state becomes "hovered";
    // released outside it at (-5,40), no click and "normal".
    QTest::newRow("left, released inside") << int(Qt::LeftButton) << QPoint(5, 5) << 1 << "hovered";
    QTest::newRow("left, released outside")
        << int(Qt::LeftButton) << QPoint(-5, 40) << 0 << "normal";
    QTest::newRow("right button") << int(Qt::RightButton) << QPoint(5, 5) << 0 << "normal";
}

void TestWidgets::buttonLabelClicks()
{
    QFETCH(int, buttonValue);
    // The data table stores the button as an int, cast back here.
    const auto button = static_cast<Qt::MouseButton>(buttonValue);
    QFETCH(QPoint, releaseAt);
    QFETCH(int, clicks);
    QFETCH(QString, stateAfter);

    ButtonLabel label;
    label.resize(25, 20);
    // The style sheet follows the state.
    label.setStyleSheet(QStringLiteral("ButtonLabel[state=\"pressed\"] { color: #ff0000; }"));
    // Polished before the press so that red window text after it shows the style sheet was
    // re-applied for the "pressed" state.
    label.ensurePolished();
    QSignalSpy clicked(&label, &ButtonLabel::clicked);

    QTest::mousePress(&label, button, Qt::NoModifier, QPoint(5, 5));
    // Only the left button presses the label; the right button leaves the state "normal" and the
    // text uncoloured.
    const bool pressed = button == Qt::LeftButton;
    QCOMPARE(label.property("state").toString(),
             pressed ? QStringLiteral("pressed") : QStringLiteral("normal"));
    QCOMPARE(label.palette().color(QPalette::WindowText) == QColor(0xff, 0, 0), pressed);

    QTest::mouseRelease(&label, button, Qt::NoModifier, releaseAt);
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(label.property("state").toString(), stateAfter);
    // In every row the pressed colour is gone once the button is released.
    QVERIFY(label.palette().color(QPalette::WindowText) != QColor(0xff, 0, 0));
}

void TestWidgets::buttonLabelDisabled()
{
    ButtonLabel label;
    label.resize(25, 20);
    QSignalSpy clicked(&label, &ButtonLabel::clicked);
    QSignalSpy doubleClicked(&label, &ButtonLabel::doubleClicked);

    label.setEnabled(false);
    QCOMPARE(label.state(), QStringLiteral("disabled"));
    // Disabled widgets get no mouse events from Qt: hand them over directly.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&label, &enter);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &release);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &doubleClick);
    // None of the events, double click included, moves a disabled label out of "disabled" or emits
    // a signal.
    QCOMPARE(label.state(), QStringLiteral("disabled"));
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(doubleClicked.count(), 0);

    label.setEnabled(true);
    // Enabling resets the state to "normal", after which a real double click emits doubleClicked
    // exactly once.
    QCOMPARE(label.state(), QStringLiteral("normal"));
    QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(doubleClicked.count(), 1);
}

void TestWidgets::lineEditEscapeAndStates()
{
    LineEditEx edit;
    edit.setStyleSheet(QStringLiteral("LineEditEx[state=\"error\"] { color: #f68825; }"
                                      "LineEditEx[state=\"normal\"] { color: #000000; }"));
    edit.ensurePolished();
    QSignalSpy linksAdd(&edit, &LineEditEx::linksAdd);

    QTest::keyClicks(&edit, QStringLiteral("magnet:?xt"));
    // Typing emits linksAdd for each keystroke; only the last emission, once the text begins
    // "magnet:?xt", must carry true.
    QVERIFY(!linksAdd.isEmpty());
    QCOMPARE(linksAdd.last().at(0).toBool(), true);

    linksAdd.clear();
    // Escape both empties the text and emits linksAdd once, with false.
    QTest::keyClick(&edit, Qt::Key_Escape);
    QCOMPARE(edit.text(), QString());
    QCOMPARE(linksAdd.count(), 1);
    QCOMPARE(linksAdd.at(0).at(0).toBool(), false);

    edit.setErrorState();
    QCOMPARE(edit.property("state").toString(), QStringLiteral("error"));
    // The colour proves the style sheet was re-applied when the state property changed.
    QCOMPARE(edit.palette().color(QPalette::Text), QColor(0xf6, 0x88, 0x25));

    // Typing again, or the normal state, takes the error colour away.
    QTest::keyClick(&edit, Qt::Key_A);
    QCOMPARE(edit.property("state").toString(), QStringLiteral("normal"));
    QCOMPARE(edit.palette().color(QPalette::Text), QColor(0, 0, 0));

    edit.setText(QStringLiteral("http://127.0.0.1/file"));
    // Setting the error state also empties the text, as the next comparison requires.
    edit.setErrorState();
    QCOMPARE(edit.text(), QString());
    QCOMPARE(edit.property("state").toString(), QStringLiteral("error"));
    edit.setNormalState();
    QCOMPARE(edit.property("state").toString(), QStringLiteral("normal"));
}

void TestWidgets::priorityEditor_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("selected");

    QTest::newRow("High") << "High" << 0;
    QTest::newRow("Medium") << "Medium" << 1;
    QTest::newRow("Low") << "Low" << 2;
    // Matching is case-sensitive: "medium" selects nothing, leaving index -1, the same as an
    // unknown value.
    QTest::newRow("other case: none") << "medium" << -1;
    QTest::newRow("unknown: none") << "Urgent" << -1;
}

void TestWidgets::priorityEditor()
{
    QFETCH(QString, cell);
    QFETCH(int, selected);

    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), cell);
    ComboboxDelegate delegate;
    QWidget parent;
    // The editor is parented to the local widget, so it is deleted with it at the end of the slot.
    QWidget* editor = delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0));
    auto* combo = qobject_cast<QComboBox*>(editor);
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("High"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Medium"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Low"));

    delegate.setEditorData(editor, model.index(0, 0));
    QCOMPARE(combo->currentIndex(), selected);

    // Writing index 2 back must store the item's text, "Low", in the model, whatever the row
    // started with.
    combo->setCurrentIndex(2);
    delegate.setModelData(editor, &model, model.index(0, 0));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("Low"));
}

void TestWidgets::priorityCellShowsArrow()
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("High"));
    ComboboxDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 24);
    option.palette = QApplication::palette();

    // Captures option by reference and changes its state on each call, painting over a fresh white
    // image each time.
    auto paint = [&](QStyle::State state) {
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(kWhite);
        QPainter painter(&image);
        option.state = state;
        delegate.paint(&painter, option, model.index(0, 0));
        return image;
    };
    // The arrow sits at the right end, clear of the text.
    const QRect arrowArea(90, 0, 30, 24);
    const int area = arrowArea.width() * arrowArea.height();
    const QImage enabled = paint(QStyle::State_Enabled);
    QVERIFY(countPixels(enabled, arrowArea, kWhite) < area);
    // Without State_Enabled no arrow is drawn: all 720 pixels stay white.
    QCOMPARE(countPixels(paint(QStyle::State_None), arrowArea, kWhite), area);
}

DRAVIK_TEST_MAIN(TestWidgets)

#include "tst_widgets.moc"
