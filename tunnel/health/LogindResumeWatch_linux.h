#pragma once

#include <QObject>

// logind's PrepareForSleep signal on the system bus: sent with true before the machine sleeps
// and with false once it has woken up.
class LogindResumeWatch : public QObject
{
    Q_OBJECT

public:
    explicit LogindResumeWatch(QObject *parent = nullptr);

    // Subscribes to the signal; false when there is no system bus to listen on.
    bool start();

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void _on_prepare_for_sleep(bool sleeping);
};
