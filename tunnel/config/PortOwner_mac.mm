#include "tunnel/config/PortOwner.h"

#include "tunnel/config/LocalPorts.h"

#include <QProcess>

namespace xray {
namespace {

constexpr int LSOF_WAIT_MS = 3000;

std::optional<QByteArray> run_lsof(const QStringList &arguments)
{
    QProcess lsof;
    lsof.start(QStringLiteral("/usr/sbin/lsof"), arguments);
    if (!lsof.waitForFinished(LSOF_WAIT_MS)) {
        lsof.kill();
        lsof.waitForFinished();
        return std::nullopt;
    }
    // lsof exits with 1 when it found nothing to list.
    if (lsof.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return lsof.readAllStandardOutput();
}

} // namespace

PortUse port_use(int port, qint64 core_pid)
{
    return port_use_through_lsof(port, core_pid, port_in_use(port), run_lsof);
}

} // namespace xray
