/*
 * Builds the window over the harness's own store and manager. The root and idle queries
 * dereference that window, so open() has to come first; calling it again replaces the window.
 */
#include "support/WindowHarness.h"

#include "support/EventWait.h"

#include <QStackedWidget>

MainWindow &WindowHarness::open()
{
    window = std::make_unique<MainWindow>(store.manager(), &vpn);
    window->show();
    return *window;
}

int WindowHarness::root() const
{
    return window->root_stack()->currentIndex();
}

void WindowHarness::wait_for_root(int index, const char *file, int line) const
{
    testenv::wait_until([this, index] { return root() == index; }, file, line);
}

void WindowHarness::wait_until_idle(const char *file, int line) const
{
    testenv::wait_until([this] { return window->workers().is_idle(); }, file, line);
}
