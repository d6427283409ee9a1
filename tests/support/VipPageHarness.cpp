#include "support/VipPageHarness.h"

#include "support/EventWait.h"

VipPageHarness::VipPageHarness()
{
    page.resize(300, 560);
    page.show();
}

void VipPageHarness::wait_until_idle()
{
    testenv::wait_until([this] { return page.workers().is_idle(); });
}
