#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class Worker;

// One call of a kind at a time: a request while one runs is remembered, and however many came
// meanwhile, the call runs once more after it. A service that answers slowly then cannot make
// calls of the same kind pile up.
class SingleFlight
{
public:
    // Starts the call; null when it started none (nobody logged in, say).
    using Start = std::function<Worker *()>;

    void run(Start start);
    bool is_running() const { return !_running.isNull(); }

private:
    void _on_ended();

    QObject _context; // the connections to the workers end with this object
    QPointer<Worker> _running;
    Start _again;
};
