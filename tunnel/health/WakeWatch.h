#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class PowerResumeFilter;

// Tells when the machine has woken from sleep or its network has changed, from whatever this
// system offers: logind on Linux, the power broadcast on Windows, the workspace's wake
// notification on macOS, and Qt's network information where it has a backend. A burst of
// such events (every window gets the power broadcast; a network change comes in steps) is
// told once, shortly after its first event.
class WakeWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int GATHER_MS = 250;
    // What `changed` names a wake-up from sleep.
    static constexpr char RESUME[] = "resume";

    explicit WakeWatch(QObject *parent = nullptr);
    ~WakeWatch() override;

    // Starts listening; what this system cannot report is logged once, here.
    void start();

Q_SIGNALS:
    // What happened, such as "resume" or "network change".
    void changed(const QString &what);

private:
    void _start_resume_source();
    void _start_network_source();
    void _note(const QString &what);
    void _tell();

    QTimer _gather;
    QStringList _seen;
    bool _started = false;
#ifdef Q_OS_WIN
    std::unique_ptr<PowerResumeFilter> _power_filter; // installed on the application
#endif
};
