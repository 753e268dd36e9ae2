/*
 * Defers a callback past a window's first paint: a one-shot event filter sees the paint, queues
 * the callback on a zero timer, then deletes itself.
 */
#include "app/AfterFirstPaint.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{

class TFirstPaintWatch : public QObject
{
public:
    TFirstPaintWatch(QWidget* window, std::function<void()> then)
        : QObject(window), FThen(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !FSeen) {
            FSeen = true;
            watched->removeEventFilter(this);
            // The paint is flushed to the window system before the loop's next turn.
            QTimer::singleShot(0, this, [this] {
                FThen();
                deleteLater();
            });
        }
        // False lets the paint go on to the window, which still has to draw.
        return false;
    }

private:
    std::function<void()> FThen;
    bool FSeen = false;
};

} // namespace

void AfterFirstPaint(QWidget* window, std::function<void()> then)
{
    // If the window is destroyed first, the watch goes with it and `then` never runs.
    new TFirstPaintWatch(window, std::move(then)); // owned by the window
}

void ReleaseFreeHeap()
{
#if defined(__GLIBC__)
    // Zero asks for no spare room to be kept at the heap's top.
    malloc_trim(0);
#endif
}
