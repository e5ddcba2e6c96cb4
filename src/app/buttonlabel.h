#pragma once

#include <QLabel>

// A label that works as a button, with a hover/press/disabled state for the style sheet
// (property "state"). Only the left button counts.
class ButtonLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state)

public:
    enum State
    {
        normal = 0,
        hovered = 1,
        pressed = 2,
        disabled = 3,
    };

    explicit ButtonLabel(QWidget* parent = nullptr);

    virtual QString state() const;

signals:
    void doubleClicked();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setState(State state);

    State m_state = normal;
};
