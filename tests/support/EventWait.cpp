/*
 * Lets a test wait for a condition while events are still delivered, or apply layout changes
 * without waiting for them.
 */
#include "support/EventWait.h"

#include <QElapsedTimer>
#include <QLayout>
#include <QTest>
#include <QWidget>

namespace testenv {

bool wait_until(const std::function<bool()> &done, const char *file, int line)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is checked before the time, so one that already holds returns true without
    // running the event loop.
    while (!done()) {
        if (waited.hasExpired(WAIT_LIMIT_MS)) {
            const QByteArray message = "the condition awaited here did not come within " +
                                       QByteArray::number(WAIT_LIMIT_MS / 1000) + " s";
            // qFail only records the failure; the caller has to stop on the false returned.
            QTest::qFail(message.constData(), file, line);
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

void lay_out_now(QWidget *widget)
{
    // Works from the inside outwards, as an outer layout depends on the size hints of the inner
    // ones.
    for (QWidget *ancestor = widget->parentWidget(); ancestor;
         ancestor = ancestor->parentWidget()) {
        if (QLayout *layout = ancestor->layout())
            layout->activate();
    }
}

} // namespace testenv
