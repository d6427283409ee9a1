#include "support/PrivateDconf.h"

#include "support/ChildProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

namespace testenv {
namespace {

// Where the bus finds dconf-service to start it.
constexpr char DCONF_SERVICE_FILE[] = "dbus-1/services/ca.desrt.dconf.service";

// Starts the bus; its address, or an empty one with *error set.
QByteArray start_bus(QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *error = QStringLiteral("dbus-daemon is not installed");
        return {};
    }
    if (QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               QLatin1String(DCONF_SERVICE_FILE))
            .isEmpty()) {
        *error = QStringLiteral("dconf-service is not installed");
        return {};
    }
    // The bus lives until the process ends and is never stopped: it must outlast every GIO
    // user in here, which would be sent SIGTERM on its end. The kernel ends it with this
    // process (its parent-death signal), even when a test crashes; its socket goes with it.
    const QString socket_dir = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    static ChildProcess *const bus = new ChildProcess(
        QStringLiteral("setpriv"),
        {QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), QStringLiteral("--"),
         QStringLiteral("dbus-daemon"), QStringLiteral("--session"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + socket_dir});
    if (!bus->start() ||
        !bus->wait_for_output([](const QByteArray &output) { return output.contains('\n'); })) {
        *error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(bus->errors());
        return {};
    }
    return bus->output().split('\n').first().trimmed();
}

} // namespace

bool use_private_dconf()
{
    static const bool started = [] {
        QString error;
        const QByteArray address = start_bus(&error);
        if (address.isEmpty()) {
            qWarning("private dconf: %s", qPrintable(error));
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("GSETTINGS_BACKEND", "dconf");
        return true;
    }();
    return started;
}

} // namespace testenv
