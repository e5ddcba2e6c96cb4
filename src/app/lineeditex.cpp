/*
 * Tracks the link box's normal or error state for the style sheet. Editing, focusing and
 * setNormalState return it to normal; setErrorState empties it and marks the error. textChanged
 * drives linksAdd with whether any text is left.
 */
#include "app/lineeditex.h"

#include <QKeyEvent>

LineEditEx::LineEditEx(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &LineEditEx::on_linkAdd);
}

QString LineEditEx::stateName() const
{
    return m_state == error ? QStringLiteral("error") : QStringLiteral("normal");
}

void LineEditEx::setState(State newState)
{
    m_state = newState;
    // Property selectors are only evaluated when the style sheet is set.
    setStyleSheet(styleSheet());
}

void LineEditEx::on_linkAdd(QString text)
{
    setState(normal);
    emit linksAdd(!text.isEmpty());
}

void LineEditEx::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Clearing emits textChanged, which sends linksAdd(false) before the base class handles
        // the key.
        setText(QString());
    }
    QLineEdit::keyPressEvent(event);
}

void LineEditEx::focusInEvent(QFocusEvent* event)
{
    setState(normal);
    QLineEdit::focusInEvent(event);
}

void LineEditEx::setErrorState()
{
    // Emptying the box must come first: the textChanged it triggers resets the state to normal,
    // and only then is error set.
    setText(QString());
    setState(error);
}

void LineEditEx::setNormalState()
{
    setState(normal);
}
