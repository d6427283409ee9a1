/*
 * Runs each check as a SocksGreeting on a private thread and reports its outcome through
 * checked(). The greetings are children of a context object on that thread, so deleting it drops
 * those still under way.
 */
#include "tunnel/health/CoreHealthCheck.h"

#include "tunnel/health/SocksGreeting.h"

CoreHealthCheck::CoreHealthCheck(quint16 port, QObject *parent) : QObject(parent), _port(port)
{
    _thread.setObjectName(QStringLiteral("core-health"));
}

CoreHealthCheck::~CoreHealthCheck()
{
    if (!_context)
        return;
    QObject *const context = _context;
    // Blocks until the context is deleted on its own thread, which must still be running its event
    // loop; hence quit() comes after.
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

void CoreHealthCheck::check(quint64 generation)
{
    if (!_context) {
        _context = new QObject;
        _context->moveToThread(&_thread);
        _thread.start();
    }
    const quint16 port = _port;
    QObject *const context = _context;
    // Runs on the context's thread, because a QObject must be created in the thread its parent
    // lives in.
    QMetaObject::invokeMethod(context, [this, context, port, generation] {
        auto *const greeting = new SocksGreeting(port, ANSWER_WAIT_MS, context);
        // Queued to this object's thread; dropped with the greeting when the check ends first.
        connect(greeting, &SocksGreeting::finished, this,
                [this, generation](bool answered, const QString &problem) {
                    Q_EMIT checked(generation, answered, problem);
                });
        greeting->start();
    });
}
