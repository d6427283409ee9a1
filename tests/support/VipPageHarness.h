#pragma once

#include "ui/VipPage.h"
#include "utils/SessionManager.h"

#include <QTemporaryDir>

// A membership page on a session folder of its own, shown at the window's size. Its plans
// are requested from whatever TARVELO_BASE_URL names when it is built.
struct VipPageHarness
{
    QTemporaryDir folder;
    SessionManager sessions{folder.path()};
    VipPage page{&sessions};

    VipPageHarness();

    // Runs the event loop until none of the page's service calls is running.
    void wait_until_idle();
};
