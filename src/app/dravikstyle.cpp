/*
 * A QProxyStyle that draws progress bars flat, hides focus rectangles, and widens combo-box popup
 * lists. The groove is drawn first and its rectangle is remembered in m_grooveRect. The contents
 * are then drawn as a fill measured against that rectangle, so the groove must be drawn before the
 * contents of the same bar. The label is centred in a small black font. Everything else falls
 * through to the base style.
 */
#include "app/dravikstyle.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>

namespace {

const QColor kGrooveColor(0xE5, 0xE5, 0xE5);
const QColor kFillColor(0x50, 0xBD, 0x40);
const qreal kRadius = 3;
const int kLabelPointSize = 8;

// The popup list sits one level below the combo, inside a child container, so two levels of
// children are searched. The first item view found is returned, or nullptr when there is none.
QAbstractItemView* popupListOf(const QComboBox* combo)
{
    for (QObject* child : combo->children()) {
        for (QObject* grandChild : child->children()) {
            if (auto* list = qobject_cast<QAbstractItemView*>(grandChild)) {
                return list;
            }
        }
    }
    return nullptr;
}

// The list is made as wide as the widest item, and never narrower than the combo. Example: a combo
// of 100 px with an item measuring 130 px (with "WW") and no icon gets a list 130 px wide.
void widenPopupList(const QComboBox* combo)
{
    QAbstractItemView* list = popupListOf(combo);
    if (!list) {
        return;
    }
    const QFontMetrics comboMetrics = combo->fontMetrics();
    const QFontMetrics listMetrics = list->fontMetrics();
    int width = combo->width();
    for (int i = 0; i < combo->count(); ++i) {
        // The two appended wide characters leave a margin so the text does not touch the list's
        // edges.
        const QString text = combo->itemText(i) + QLatin1String("WW");
        // The combo and its list may use different fonts, so the wider of the two measurements is
        // taken.
        int itemWidth =
            qMax(comboMetrics.horizontalAdvance(text), listMetrics.horizontalAdvance(text));
        if (!combo->itemIcon(i).isNull()) {
            itemWidth += combo->iconSize().width();
        }
        width = qMax(width, itemWidth);
    }
    list->setFixedWidth(width);
}

} // namespace

DravikStyle::DravikStyle() : QProxyStyle() {}

void DravikStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    // Returning without drawing suppresses focus frames and the chunks the base style would paint
    // inside a progress bar.
    if (element == PE_FrameFocusRect || element == PE_IndicatorProgressChunk) {
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void DravikStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    switch (element) {
    case CE_ProgressBarGroove: {
        m_grooveRect = option->rect;
        // A selected row gets a white groove, so the bar stands out from the selection colour.
        const QColor color = option->state & State_Selected ? QColor(Qt::white) : kGrooveColor;
        painter->save();
        painter->setPen(color);
        painter->setBrush(QBrush(color, Qt::SolidPattern));
        painter->drawRoundedRect(option->rect, kRadius, kRadius, Qt::AbsoluteSize);
        painter->restore();
        return;
    }
    // When the option is not a progress-bar option, the code breaks out of the switch and the base
    // style draws the element.
    case CE_ProgressBarContents:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
            drawProgressContents(*bar, painter);
            return;
        }
        break;
    case CE_ProgressBarLabel:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
            painter->save();
            QFont font = painter->font();
            font.setPointSize(kLabelPointSize);
            painter->setFont(font);
            painter->setPen(Qt::black);
            painter->drawText(option->rect, Qt::AlignHCenter | Qt::AlignVCenter, bar->text);
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void DravikStyle::drawProgressContents(const QStyleOptionProgressBar& option,
                                       QPainter* painter) const
{
    // With no progress nothing is drawn, since a zero-width rectangle would have its right edge
    // left of its left edge.
    if (option.progress == 0) {
        return;
    }
    QRect filled = m_grooveRect;
    const int grooveWidth = filled.width();
    // Progress is read as a percentage of the groove width, rounded down. Example: progress 37 on
    // a 120 px groove gives 44 px, so the right edge is left + 43.
    const int width = option.progress * grooveWidth / 100;
    filled.setRight(filled.left() + width - 1);

    painter->save();
    painter->setPen(kFillColor);
    painter->setBrush(QBrush(kFillColor, Qt::SolidPattern));
    // The clip is one pixel wider and taller than the fill, so the rounded shape cannot paint past
    // the filled part.
    painter->setClipRect(filled.adjusted(0, 0, 1, 1), Qt::ReplaceClip);
    // A fill of one pixel or less becomes a thin rounded sliver, inset by 2 px at the top and
    // bottom.
    if (width <= 1) {
        painter->drawRoundedRect(filled.adjusted(0, 2, 0, -2), kRadius, kRadius, Qt::AbsoluteSize);
    } else if (width <= 3) {
        // For two or three pixels, the left half of an ellipse is drawn: it starts at 90° and
        // spans 180°, with angles in sixteenths of a degree.
        painter->drawPie(filled, 90 * 16, 180 * 16);
    } else if (width < grooveWidth - 2) {
        // Rounded on the left, square on the right.
        QPainterPath path;
        // Winding fill lets the overlapping rounded rectangle and plain rectangle fill as one
        // shape. The plain rectangle starts 3 px in and squares off the right corners.
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(filled, kRadius, kRadius, Qt::AbsoluteSize);
        path.addRect(QRect(QPoint(filled.left() + 3, filled.top()), filled.bottomRight()));
        painter->drawPath(path.simplified());
    } else {
        // Within two pixels of full, both ends are rounded, so the fill matches the groove's
        // outline.
        painter->drawRoundedRect(filled, kRadius, kRadius, Qt::AbsoluteSize);
    }
    painter->restore();
}

int DravikStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    // Answering this hint for a combo box is used as a hook to widen its popup list first. The
    // value returned is still the base style's.
    if (hint == SH_ComboBox_Popup) {
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            widenPopupList(combo);
        }
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
