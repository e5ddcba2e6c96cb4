/*
 * A combo box that passes the next-child and previous-child key sequences on to the nearest
 * enclosing tab widget, which switches tabs, instead of handling them itself. It filters its own
 * key presses; any other event or key goes through unchanged.
 */
#include "common/ui_utils/tabbeddialogcombo.h"

#include <QKeyEvent>
#include <QTabWidget>

namespace ui_utils {

TabbedDialogCombo::TabbedDialogCombo(QWidget* parent) : QComboBox(parent)
{
    // Filters its own events, so eventFilter sees key presses before the combo box handles them.
    installEventFilter(this);
}

QTabWidget* TabbedDialogCombo::enclosingTabWidget() const
{
    // The nearest tab widget among the ancestors, so an inner tab widget wins over an outer one.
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
        // Other keys are not filtered and reach the combo box as usual.
        return false;
    }
    QTabWidget* tabs = enclosingTabWidget();
    if (tabs && tabs->count() > 0) {
        const int count = tabs->count();
        const int current = tabs->currentIndex();
        // Wraps around both ways: with 3 tabs, next from 2 gives (2+1)%3 = 0 and previous from 0
        // gives (0-1+3)%3 = 2.
        tabs->setCurrentIndex(next ? (current + 1) % count : (current - 1 + count) % count);
    }
    // The key is consumed even when there is no tab widget, so the combo box never acts on it.
    return true;
}

} // namespace ui_utils
