/*
 * Runs a private bus daemon and two mock services as child processes, then drives the mocks over
 * D-Bus. start() must succeed first: it publishes the bus address in the environment, and both the
 * wait for each mock and the later calls use Qt's shared system bus connection. Failures are
 * reported as false with *error filled in.
 */
#include "support/MockSystemBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace {

// Debian's interpreter: the one python3-dbusmock is installed for, whatever else is on PATH.
const QString PYTHON = QStringLiteral("/usr/bin/python3");
constexpr int START_WAIT_MS = 20000;

// Polls every 20 ms until some process owns `name`, for at most START_WAIT_MS.
bool wait_for_name(const QString &name)
{
    const QDeadlineTimer deadline(START_WAIT_MS);
    while (!deadline.hasExpired()) {
        if (QDBusConnection::systemBus().interface()->isServiceRegistered(name))
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

MockSystemBus::MockSystemBus() = default;

MockSystemBus::~MockSystemBus()
{
    // The mocks first, so that none is left talking to a bus that is gone.
    _network_manager.reset();
    _logind.reset();
    _bus.reset();
}

bool MockSystemBus::available()
{
    if (!QFileInfo(PYTHON).isExecutable())
        return false;
    ChildProcess probe(PYTHON, {"-c", "import dbusmock"});
    return probe.run(START_WAIT_MS) && probe.exit_code() == 0;
}

bool MockSystemBus::start(QString *error)
{
    // A session-style bus: its policy lets the mocks own the system services' names.
    _bus = std::make_unique<ChildProcess>(
        "dbus-daemon", QStringList{"--session", "--nofork", "--print-address=1"});
    // The daemon prints its address as one line, so a newline in the output means the address is
    // complete.
    if (!_bus->start() ||
        !_bus->wait_for_output([](const QByteArray &out) { return out.contains('\n'); },
                               START_WAIT_MS)) {
        *error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Must come before the first use of QDBusConnection::systemBus(), which happens in
    // wait_for_name(); a connection made earlier would stay on the old address.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", _bus->read_line().trimmed());
    _logind = _start_mock("logind", "org.freedesktop.login1", error);
    // Tried only once logind is up, so *error keeps the first failure. After a failure, the
    // processes already started stay in their members until destruction.
    _network_manager =
        _logind ? _start_mock("networkmanager", "org.freedesktop.NetworkManager", error) : nullptr;
    return _network_manager != nullptr;
}

std::unique_ptr<ChildProcess> MockSystemBus::_start_mock(const QString &template_name,
                                                         const QString &name, QString *error)
{
    auto mock = std::make_unique<ChildProcess>(
        PYTHON, QStringList{"-m", "dbusmock", "--system", "--template", template_name});
    mock->set_channel_mode(QProcess::ForwardedErrorChannel);
    // A running process is not enough: calls can reach the mock only once it owns its bus name.
    if (!mock->start() || !wait_for_name(name)) {
        *error = QStringLiteral("python3-dbusmock did not take %1 on the bus").arg(name);
        return nullptr;
    }
    return mock;
}

bool MockSystemBus::prepare_for_sleep(bool sleeping, QString *error)
{
    // EmitSignal takes the interface, signal name, D-Bus signature and argument list. The inner
    // list keeps the boolean wrapped as that one list argument, matching "b".
    return _call_mock(
        "org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal",
        {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", QVariantList{sleeping}}, error);
}

bool MockSystemBus::set_network_state(uint state, QString *error)
{
    return _call_mock("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                      "SetGlobalConnectionState", {state}, error);
}

bool MockSystemBus::_call_mock(const QString &service, const QString &path, const QString &method,
                               const QVariantList &arguments, QString *error)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", method);
    call.setArguments(arguments);
    // Blocks without running an event loop. A timeout also comes back as an error message, so the
    // check below covers it.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, START_WAIT_MS);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *error = reply.errorName() + ": " + reply.errorMessage();
        return false;
    }
    return true;
}
