#pragma once

#include <QObject>
#include <QThread>

// Checks that the tunnel's core still answers on its SOCKS5 port (see SocksGreeting), on a
// thread of its own so that the GUI thread never waits for a core that has stopped. A greeting
// that goes unanswered is followed by a second one a few seconds later: a core that is only
// slow for a moment (a loaded machine, pages swapped back in after a resume) is never taken for
// a dead one. The thread starts with the first check and stays parked between checks.
class CoreHealthCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int ANSWER_WAIT_MS = 2000;
    // Just after a resume the core may still be coming back from disk.
    static constexpr int AFTER_RESUME_ANSWER_WAIT_MS = 5000;
    static constexpr int SECOND_LOOK_AFTER_MS = 3000;

    explicit CoreHealthCheck(quint16 port, QObject *parent = nullptr);
    // Drops checks still under way and ends the thread.
    ~CoreHealthCheck() override;

    // Starts a check of the core that the attempt `generation` started, each greeting given
    // answer_wait_ms; `checked` follows on this object's thread once the core has answered or
    // has left both greetings unanswered.
    void check(quint64 generation, int answer_wait_ms = ANSWER_WAIT_MS);

Q_SIGNALS:
    void checked(quint64 generation, bool healthy, const QString &problem);

private:
    // Runs on _thread: one greeting, and the second look after a miss.
    void _greet(quint64 generation, int answer_wait_ms, bool second_look);

    const quint16 _port;
    QThread _thread;
    QObject *_context = nullptr; // lives on _thread; parent of the checks under way
};
