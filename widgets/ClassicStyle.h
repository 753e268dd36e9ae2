#pragma once

#include <QProxyStyle>

class QComboBox;
class QWidget;

// The few looks the windows were laid out for, on top of the desktop's style:
// a group box frame whose top line runs through the middle of its title, flat
// one-pixel frames around edit boxes, and a narrow gap beside check boxes.
// (Style sheets would do the same at a noticeable cost in memory.)
class TClassicStyle : public QProxyStyle
{
public:
    TClassicStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    using QProxyStyle::polish;
    void polish(QWidget* widget) override;
    using QProxyStyle::unpolish;
    void unpolish(QWidget* widget) override;

    // Gives `window` and every widget in it this style, unless the user chose
    // a high-contrast look. The style must outlive them. A drop-down list's
    // popup that does not exist yet gets it once it is made.
    void applyTo(QWidget* window);

    // A high-contrast style running the application, or the system's
    // high-contrast colours switched on.
    static bool userChoseHighContrast();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyToComboBox(QComboBox* box);
    void applyToTree(QWidget* widget);

    QComboBox* FQuietBox = nullptr; // the one whose change of style it does not hear
};
