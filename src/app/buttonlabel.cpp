/*
 * Keeps one State value and drives it from mouse, hover and enable events. Each change reapplies
 * the style sheet, so selectors on the "state" property pick up the new text. A left press that is
 * released inside the label emits clicked, and a left double click emits doubleClicked, unless the
 * label is disabled.
 */
#include "app/buttonlabel.h"

#include <QMouseEvent>

ButtonLabel::ButtonLabel(QWidget* parent) : QLabel(parent) {}

// Maps the enum to the text the style sheet matches; normal falls through to the shared return
// below the switch.
QString ButtonLabel::state() const
{
    switch (m_state) {
    case hovered:
        return QStringLiteral("hovered");
    case pressed:
        return QStringLiteral("pressed");
    case disabled:
        return QStringLiteral("disabled");
    case normal:
        break;
    }
    return QStringLiteral("normal");
}

void ButtonLabel::setState(State state)
{
    m_state = state;
    // Property selectors are only evaluated when the style sheet is set.
    setStyleSheet(styleSheet());
}

void ButtonLabel::mousePressEvent(QMouseEvent* event)
{
    if (m_state != disabled && event->button() == Qt::LeftButton) {
        setState(pressed);
    }
    QLabel::mousePressEvent(event);
}

void ButtonLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the press to have started here and the release to land inside the label. Any
    // other release drops the press back to normal, and a disabled label stays disabled.
    if (event->button() == Qt::LeftButton && m_state == pressed && rect().contains(event->pos())) {
        setState(hovered);
        emit clicked();
        QLabel::mouseReleaseEvent(event);
        return;
    }
    if (m_state != disabled) {
        setState(normal);
    } else {
        setState(disabled);
    }
    QLabel::mouseReleaseEvent(event);
}

void ButtonLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_state != disabled && event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
    QWidget::mouseDoubleClickEvent(event);
}

void ButtonLabel::enterEvent(QEvent* event)
{
    if (m_state != disabled) {
        setState(hovered);
    }
    QWidget::enterEvent(event);
}

void ButtonLabel::leaveEvent(QEvent* event)
{
    if (m_state == hovered) {
        setState(normal);
    }
    QWidget::leaveEvent(event);
}

void ButtonLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        setState(isEnabled() ? normal : disabled);
    }
    QLabel::changeEvent(event);
}
