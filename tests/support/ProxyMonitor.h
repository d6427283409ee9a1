#pragma once

#include "support/ChildProcess.h"

#include <QByteArray>

// `gsettings monitor org.gnome.system.proxy`: every change of that schema's keys ("mode:
// 'none'"), whoever made it, as the tool prints it.
class ProxyMonitor
{
public:
    ProxyMonitor();

    // Starts the tool and waits until it reports changes: it is shown one of the test's own
    // (a marker in "ignore-hosts"), which changes() leaves out.
    bool start();
    // What the tool printed since start() returned.
    QByteArray changes();

private:
    ChildProcess _tool;
    int _ready_at = 0;
};
