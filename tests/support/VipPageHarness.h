#pragma once

#include "support/EventWait.h"
#include "support/StoredSession.h"
#include "ui/pages/vip/VipPage.h"

#include <QWidget>

// A membership page on a session store of its own, inside a window of the main window's size
// (so that what the page owns and what its window owns can be told apart). Its plans are
// requested from whatever TARVELO_BASE_URL names when it is built.
struct VipPageHarness
{
    StoredSession store;
    QWidget window;
    VipPage page{store.manager()}; // destroyed before its window

    VipPageHarness();

    // Runs the event loop until none of the page's service calls is running; a wait that
    // reaches testenv::WAIT_LIMIT_MS fails the test at the caller's line.
    void wait_until_idle(const char *file = TARVELO_CALLER_FILE, int line = TARVELO_CALLER_LINE);
};
