/*
 * Paints the progress column itself and decides the name column's tool tips; other columns and
 * events go to the stock delegate. A progress cell is drawn in two passes: first the ordinary item
 * background and selection with the text removed, then a style progress bar inset in the cell,
 * whose label carries the formatted percentage. A name tool tip appears only when the style would
 * elide the name in its column.
 */
#include "app/downloadcollectiondelegate.h"

#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyleOptionProgressBar>
#include <QTextDocument>
#include <QToolTip>

DownloadCollectionDelegate::DownloadCollectionDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{}

void DownloadCollectionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    if (!index.isValid()) {
        return;
    }
    if (index.column() != DownloadCollectionModel::ProgressColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell as usual (background, selection) but without its number: the bar's label says
    // it, and the number would show through above and below the bar.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    cell.text.clear();
    QStyle* cellStyle = cell.widget ? cell.widget->style() : QApplication::style();
    cellStyle->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    QStyleOptionProgressBar bar;
    bar.state = option.state;
    bar.direction = QApplication::layoutDirection();
    bar.rect = option.rect.adjusted(2, 6, -2, -7);
    bar.fontMetrics = QFontMetrics(QApplication::font());
    bar.minimum = 0;
    bar.maximum = 100;
    bar.textAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
    bar.textVisible = true;
    // The model's value is a percentage. It is truncated and capped for the bar, while the label
    // is formatted from the unrounded value: 100.4 fills the bar at 100 but its text is made from
    // 100.4.
    const double percent = index.data().toDouble();
    bar.progress = qMin(static_cast<int>(percent), 100);
    bar.text = utilities::formatPercent(percent);

    // The bar is drawn with the application style even when the view has a style of its own, which
    // the cell above used.
    QStyle* style = QApplication::style();
    style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter);
    style->drawControl(QStyle::CE_ProgressBarContents, &bar, painter);
    style->drawControl(QStyle::CE_ProgressBarLabel, &bar, painter);
}

bool DownloadCollectionDelegate::isTextCut(const QStyleOptionViewItem& cell)
{
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
    // The style draws the text inside this margin on either side, elided where it is wider.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const int room = textRect.width() - 2 * margin;
    // Any difference from the elided text means the style would cut it. For example, a 120-pixel
    // text rectangle with a 2-pixel focus margin leaves 120 - 2 * 3 = 114 pixels for the name.
    return cell.fontMetrics.elidedText(cell.text, cell.textElideMode, room) != cell.text;
}

bool DownloadCollectionDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip || !index.isValid() ||
        index.column() != DownloadCollectionModel::NameColumn) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    // Returning true keeps the stock delegate from showing the name anyway, and a tip already on
    // screen is taken down.
    if (cell.text.isEmpty() || !isTextCut(cell)) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Names come from the network: markup in them is shown as written.
    const QString tip = Qt::mightBeRichText(cell.text)
                            ? Qt::convertFromPlainText(cell.text, Qt::WhiteSpaceNormal)
                            : cell.text;
    // The tip is tied to the cell's rectangle in the viewport, so it goes once the mouse leaves
    // the cell.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
