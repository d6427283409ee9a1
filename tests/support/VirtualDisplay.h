#pragma once

#include "support/ChildProcess.h"

#include <QProcessEnvironment>
#include <QString>

// An Xvfb server of its own for tests that run the real application or need a window manager
// free X display (xdotool). Stopped when the object goes away.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool start();
    QString display() const { return _display; }
    // The environment for a child on this display (xcb platform).
    QProcessEnvironment environment() const;
    // Runs xdotool with the given arguments on this display; returns its standard output.
    QString xdotool(const QStringList &args, int *exitCode = nullptr) const;
    // The same for another X tool (xprop, xwininfo).
    QString run(const QString &tool, const QStringList &args, int *exitCode = nullptr) const;

private:
    // -displayfd 1: Xvfb picks a free display and prints its number once it is ready.
    // -noreset: without it the server resets when its last client goes, and a program started
    // during that reset cannot connect (a test that ends one instance and starts the next).
    ChildProcess _server{
        QStringLiteral("Xvfb"),
        {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}};
    QString _display;
};
