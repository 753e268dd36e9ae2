#include "platform/ScreenCentre.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace
{

constexpr int LookMs = 20;      // how often the frame is looked for
constexpr int LookForMs = 1000; // how long: without a window manager no frame comes

bool Centre(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
    return window->frameGeometry() != window->geometry();
}

} // namespace

void CentreOnScreen(QWidget* window)
{
    if (Centre(window)) // the frame is known already
        return;
    // The frame comes once the window is mapped; it is centred then, once.
    QPointer<QWidget> guarded(window);
    auto* look = new QTimer(window);
    look->setInterval(LookMs);
    auto looked = std::make_shared<int>(0);
    QObject::connect(look, &QTimer::timeout, window, [guarded, look, looked] {
        ++*looked;
        if (guarded && guarded->isVisible() && guarded->frameGeometry() != guarded->geometry()) {
            Centre(guarded);
            look->deleteLater();
        } else if (*looked * LookMs >= LookForMs) {
            look->deleteLater();
        }
    });
    look->start();
}
