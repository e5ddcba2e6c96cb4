#pragma once

#include <QLineEdit>

// The link box: a normal/error state for the style sheet (property "state") and a signal
// telling whether it holds text. Escape empties it.
class LineEditEx : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName)

public:
    enum State
    {
        normal = 0,
        error = 1,
    };

    explicit LineEditEx(QWidget* parent = nullptr);

    void setErrorState();
    void setNormalState();
    QString stateName() const;

signals:
    void linksAdd(bool hasText);

public slots:
    void on_linkAdd(QString text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void setState(State state);

    State m_state = normal;
};
