#pragma once

#include <QLabel>

// A label that opens a page when clicked, as a link does: a left click that is
// released over it activates it. It takes no focus; screen readers see a link
// whose press action activates it as the click does.
class TLinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TLinkLabel(QWidget* parent = nullptr);

    // Does what a click does.
    void activate() { emit activated(); }

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
