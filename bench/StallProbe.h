#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

// The probe's interval: a timer on the GUI thread that ticks this often.
constexpr int STALL_PROBE_MS = 5;

// Runs the GUI thread's event loop until `done`, and returns its longest stall in milliseconds:
// the longest gap between two ticks of the probe, less the probe's interval.
template <typename Done> double longest_stall_ms(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(STALL_PROBE_MS);
    // Sleeps between events like the application's own loop; the probe wakes it at least
    // every STALL_PROBE_MS. (A time-limited processEvents() would spin, and a spinning thread is
    // the first one the kernel preempts on a busy machine.)
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return std::max(0.0, longest / 1e6 - STALL_PROBE_MS);
}

} // namespace bench
