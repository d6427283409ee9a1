#pragma once

#include <QObject>
#include <QThread>

// Checks that the tunnel's core still answers on its SOCKS5 port (see SocksGreeting), on a
// thread of its own so that the GUI thread never waits for a core that has stopped. The thread
// starts with the first check and stays parked between checks.
class CoreHealthCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int ANSWER_WAIT_MS = 2000;

    explicit CoreHealthCheck(quint16 port, QObject *parent = nullptr);
    // Drops checks still under way and ends the thread.
    ~CoreHealthCheck() override;

    // Starts a check of the core that the attempt `generation` started; `checked` follows on
    // this object's thread.
    void check(quint64 generation);

Q_SIGNALS:
    void checked(quint64 generation, bool healthy, const QString &problem);

private:
    const quint16 _port;
    QThread _thread;
    QObject *_context = nullptr; // lives on _thread; parent of the checks under way
};
