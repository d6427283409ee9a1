#include "tunnel/health/CoreHealthCheck.h"

#include "tunnel/VpnLog.h"
#include "tunnel/health/SocksGreeting.h"

#include <QTimer>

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

void CoreHealthCheck::check(quint64 generation, int answer_wait_ms)
{
    if (!_context) {
        _context = new QObject;
        _context->moveToThread(&_thread);
        _thread.start();
    }
    QMetaObject::invokeMethod(_context, [this, generation, answer_wait_ms] {
        _greet(generation, answer_wait_ms, false);
    });
}

void CoreHealthCheck::_greet(quint64 generation, int answer_wait_ms, bool second_look)
{
    auto *const greeting = new SocksGreeting(_port, answer_wait_ms, _context);
    // Dropped with the greeting when the check ends first.
    connect(greeting, &SocksGreeting::finished, _context,
            [this, generation, answer_wait_ms, second_look](bool answered, const QString &problem) {
                if (answered || second_look) {
                    Q_EMIT checked(generation, answered, problem);
                    return;
                }
                qCInfo(lcVpn).noquote()
                    << QStringLiteral("xray did not answer (%1); looking again in %2 s")
                           .arg(problem)
                           .arg(SECOND_LOOK_AFTER_MS / 1000);
                QTimer::singleShot(SECOND_LOOK_AFTER_MS, _context,
                                   [this, generation, answer_wait_ms] {
                                       _greet(generation, answer_wait_ms, true);
                                   });
            });
    greeting->start();
}
