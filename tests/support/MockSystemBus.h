#pragma once

#include "support/ChildProcess.h"

#include <QString>

#include <memory>

// A private D-Bus daemon that stands in for the system bus, with python3-dbusmock playing
// logind and NetworkManager on it. start() points DBUS_SYSTEM_BUS_ADDRESS at it for the rest of
// the process: Qt connects to the system bus once, so a test program starts this before
// anything of its own touches D-Bus.
class MockSystemBus
{
public:
    MockSystemBus();
    ~MockSystemBus();

    // Whether this machine has what start() needs.
    static bool available();

    bool start(QString *error);

    // logind's PrepareForSleep signal: true before the machine sleeps, false once it woke.
    bool prepare_for_sleep(bool sleeping, QString *error);
    // NetworkManager's global network state (NM_STATE_*: 20 disconnected, 70 connected to the
    // internet), with its PropertiesChanged signal. Qt's backend reads its reachability from
    // this state; the Connectivity property alone changes nothing there.
    bool set_network_state(uint state, QString *error);

private:
    std::unique_ptr<ChildProcess> _start_mock(const QString &template_name, const QString &name,
                                              QString *error);
    bool _call_mock(const QString &service, const QString &path, const QString &method,
                    const QVariantList &arguments, QString *error);

    std::unique_ptr<ChildProcess> _bus;
    std::unique_ptr<ChildProcess> _logind;
    std::unique_ptr<ChildProcess> _network_manager;
};
