#include "ui/workers/SingleFlight.h"

#include "ui/workers/Worker.h"

void SingleFlight::run(Start start)
{
    if (_running) {
        _again = std::move(start);
        return;
    }
    Worker *worker = start();
    if (!worker)
        return;
    _running = worker;
    // Queued to this thread after the result signals; gone with _context, so a window in its
    // end starts nothing more.
    QObject::connect(worker, &QThread::finished, &_context, [this] { _on_ended(); });
}

void SingleFlight::_on_ended()
{
    _running.clear();
    if (!_again)
        return;
    Start again = std::move(_again);
    _again = nullptr;
    run(std::move(again));
}
