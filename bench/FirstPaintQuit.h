#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

// Ends the process once the watched window has been painted for the first time, on the next
// turn of the event loop (after the paint has gone through) and before anything else that
// turn holds: work a program defers until after its first paint is not counted, as it comes
// after what the user sees first. Every probe ends the same way.
class FirstPaintQuit : public QObject
{
public:
    explicit FirstPaintQuit(QWidget *window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _seen = false;
};
