#pragma once

#include <QColor>
#include <QWidget>

// A circle filled with one colour inside a 1-pixel black outline: the lights
// of the count-down panel.
class TShape : public QWidget
{
    Q_OBJECT

public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return FBrushColor; }
    void setBrushColor(const QColor& color);
    // A light that is off is painted black.
    bool isLit() const { return FBrushColor != QColor(Qt::black); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FBrushColor = Qt::white;
};
