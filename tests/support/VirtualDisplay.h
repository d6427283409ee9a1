#pragma once

#include <QProcess>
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

private:
    QProcess _server;
    QString _display;
};
