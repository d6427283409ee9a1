/*
 * Waits by running the event loop in 5 ms turns, and activates the layouts above a widget from the
 * nearest parent outwards.
 */
#include "support/EventWait.h"

#include <QLayout>
#include <QTest>
#include <QWidget>

namespace testenv {

void wait_until(const std::function<bool()> &done)
{
    while (!done())
        QTest::qWait(5);
}

void lay_out_now(QWidget *widget)
{
    for (QWidget *ancestor = widget->parentWidget(); ancestor;
         ancestor = ancestor->parentWidget()) {
        if (QLayout *layout = ancestor->layout())
            layout->activate();
    }
}

} // namespace testenv
