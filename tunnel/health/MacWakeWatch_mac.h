#pragma once

#include <QObject>

// The workspace's did-wake notification on macOS, sent once the machine has woken up.
class MacWakeWatch : public QObject
{
    Q_OBJECT

public:
    explicit MacWakeWatch(QObject *parent = nullptr);
    ~MacWakeWatch() override;

    bool start();

Q_SIGNALS:
    void resumed();

private:
    void *_observer = nullptr; // the notification centre's token, an Objective-C object
};
