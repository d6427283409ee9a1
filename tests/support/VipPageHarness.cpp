/*
 * Lays the page edge to edge in a shown 300 by 560 window and ends waits once its workers are
 * idle.
 */
#include "support/VipPageHarness.h"

#include "support/EventWait.h"

#include <QVBoxLayout>

VipPageHarness::VipPageHarness()
{
    window.resize(300, 560);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&page);
    window.show();
}

void VipPageHarness::wait_until_idle(const char *file, int line)
{
    testenv::wait_until([this] { return page.workers().is_idle(); }, file, line);
}
