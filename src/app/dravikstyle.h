#pragma once

#include <QProxyStyle>
#include <QRect>
#include <QStyleOption>

// The application style over the platform's default one: its own flat progress bars, no focus
// rectangles, and combo-box lists wide enough for their longest item.
class DravikStyle : public QProxyStyle
{
    Q_OBJECT

public:
    DravikStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    void drawProgressContents(const QStyleOptionProgressBar& option, QPainter* painter) const;

    // The contents of a bar fill the groove drawn just before them: the delegate draws both
    // with one option, and the contents' own rectangle would be the style's inner one.
    mutable QRect m_grooveRect;
};
