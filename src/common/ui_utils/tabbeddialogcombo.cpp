#include "common/ui_utils/tabbeddialogcombo.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>

namespace ui_utils {

TabbedDialogCombo::TabbedDialogCombo(QWidget* parent) : QComboBox(parent)
{
    installEventFilter(this);
}

QTabWidget* TabbedDialogCombo::enclosingTabWidget() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(ancestor)) {
            return tabs;
        }
    }
    return nullptr;
}

bool TabbedDialogCombo::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return QComboBox::eventFilter(watched, event);
    }
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const bool next = keyEvent->matches(QKeySequence::NextChild);
    const bool previous = !next && keyEvent->matches(QKeySequence::PreviousChild);
    if (!next && !previous) {
        return false;
    }
    QTabWidget* tabs = enclosingTabWidget();
    if (tabs && tabs->count() > 0) {
        const int count = tabs->count();
        const int current = tabs->currentIndex();
        tabs->setCurrentIndex(next ? (current + 1) % count : (current - 1 + count) % count);
    }
    return true;
}

void TabbedDialogCombo::showPopup()
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    const QRect popup = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                QStyle::SC_ComboBoxListBoxPopup, this);
    const QRect arrow =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    // The popup's container is only made on first use; make it now, or the first popup of
    // the box would go uncapped.
    QAbstractItemView* list = view();
    if (auto* container = findChild<QFrame*>()) {
        container->setMaximumWidth(popup.width() - arrow.width());
        // The application style may have widened the list to its longest item already.
        list->setMinimumWidth(0);
        list->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    QComboBox::showPopup();
}

} // namespace ui_utils
