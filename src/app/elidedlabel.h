#pragma once

#include <QFrame>
#include <QString>

// Multi-line text whose last line that fits is elided at the right when the rest does not fit.
class ElidedLabel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool isElided READ isElided)

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_content; }
    bool isElided() const { return m_elided; }

signals:
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_elided = false;
    QString m_content;
};
