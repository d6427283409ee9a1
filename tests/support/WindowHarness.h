#pragma once

#include "support/EventWait.h"
#include "support/StoredSession.h"
#include "tunnel/core/VpnManager.h"
#include "ui/window/MainWindow.h"

#include <memory>

// The main window on what it stands on, each of its own: a session store in a fresh folder
// (nobody is logged in until the test logs in) and a VPN manager. The window is built by
// open() and destroyed before the manager and the store.
struct WindowHarness
{
    StoredSession store;
    VpnManager vpn;
    std::unique_ptr<MainWindow> window;

    // Builds the window on the store and the manager, and shows it.
    MainWindow &open();
    // The page the window shows at its root (MainWindow::ROOT_*).
    int root() const;
    // The waits fail the test at the caller's line when they reach testenv::WAIT_LIMIT_MS.
    void wait_for_root(int index, const char *file = TARVELO_CALLER_FILE,
                       int line = TARVELO_CALLER_LINE) const;
    // Runs the event loop until none of the window's service calls is running.
    void wait_until_idle(const char *file = TARVELO_CALLER_FILE,
                         int line = TARVELO_CALLER_LINE) const;
};
