/*
 * Runs the gsettings monitor as a child process and hands back what it printed after a known
 * starting point. start() writes marker values until one comes back through the tool, then stores
 * the length of the output so far; changes() reads from that offset on.
 */
#include "support/ProxyMonitor.h"

#include "support/EngineTestUtils.h"

#include <QUuid>

namespace {

constexpr int READY_WAIT_MS = 20000;

} // namespace

ProxyMonitor::ProxyMonitor()
    : _tool(QStringLiteral("gsettings"), {"monitor", "org.gnome.system.proxy"})
{}

bool ProxyMonitor::start()
{
    if (!_tool.start())
        return false;
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The tool may still be setting up when the first marker is written; another follows.
    for (int attempt = 0; attempt < READY_WAIT_MS / 500; ++attempt) {
        // Each attempt writes a different value, ending in -0, then -1 and so on, so that every
        // write is a real change of the key.
        engine_test::gsettings_set(
            "org.gnome.system.proxy", "ignore-hosts",
            QString("['%1-%2']").arg(QString::fromLatin1(marker)).arg(attempt));
        if (_tool.wait_for_output([&marker](const QByteArray &out) { return out.contains(marker); },
                                  500)) {
            // The marker may have arrived in an unfinished line. The offset must lie behind its
            // newline, or the rest of the line would turn up in changes() without the
            // "ignore-hosts:" prefix that filters it.
            _tool.wait_for_output([](const QByteArray &out) { return out.endsWith('\n'); },
                                  READY_WAIT_MS);
            _ready_at = _tool.output().size();
            return true;
        }
    }
    return false;
}

QByteArray ProxyMonitor::changes()
{
    QByteArrayList changed;
    const QByteArrayList lines = _tool.output().mid(_ready_at).split('\n');
    for (const QByteArray &line : lines) {
        // Late echoes of the marker are the test's own.
        if (!line.isEmpty() && !line.startsWith("ignore-hosts:"))
            changed.append(line);
    }
    return changed.join('\n');
}
