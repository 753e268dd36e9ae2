#include "platform/KeyModifierWatch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

TKeyModifierWatch::TKeyModifierWatch(QObject* parent) : QObject(parent) {}

bool TKeyModifierWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // A key made up inside the program has no scan code and no modifier
        // state of the keyboard; only the window system's keys tell it. The
        // release counts too: Wayland sends a lock's new state after its press.
        if (key->nativeScanCode() != 0)
            FLastNativeModifiers = key->nativeModifiers();
    }
    return QObject::eventFilter(watched, event);
}

TKeyModifierWatch& ApplicationKeyWatch()
{
    static QPointer<TKeyModifierWatch> watch;
    if (!watch) {
        auto* app = QCoreApplication::instance();
        Q_ASSERT(app);
        watch = new TKeyModifierWatch(app); // owned by the application object
        app->installEventFilter(watch);
    }
    return *watch;
}
