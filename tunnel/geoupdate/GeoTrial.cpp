/*
 * Starts a short-lived core on a pair of geo files and reports whether it began to listen.
 * core_accepts picks a port, writes a configuration for it, launches the process and probes the
 * port until it answers, the process ends, the time runs out or the abort flag is set. Once a core
 * has started, it is stopped and its configuration removed before the result is returned. All of
 * this blocks the calling thread.
 */
#include "tunnel/geoupdate/GeoTrial.h"

#include "api/Json.h"
#include "api/KeptFile.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/XrayProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace geo_update {
namespace {

constexpr char CONFIG_FILE[] = "xray_geo_trial.json";
constexpr int PROBE_PAUSE_MS = 20;
constexpr int STOP_WAIT_MS = 3000;

// A loopback port that nothing listens on now, never the tunnel's own; 0 when none is found.
quint16 free_port()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        QTcpServer server;
        // Port 0 lets the system choose. The server is closed at the end of each pass, which frees
        // the port for the core to listen on; a pick that is one of the tunnel's ports costs one
        // of the eight attempts.
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = server.serverPort();
        if (port != xray::SOCKS5_PORT && port != xray::HTTP_PORT)
            return port;
    }
    return 0;
}

Json trial_config(quint16 port)
{
    Json config;
    config["log"] = {{"loglevel", "warning"}};
    config["inbounds"] = Json::array({{{"tag", "trial"},
                                       {"protocol", "socks"},
                                       {"listen", "127.0.0.1"},
                                       {"port", port},
                                       {"settings", {{"auth", "noauth"}, {"udp", false}}}}});
    // The blackhole is the only outbound, so a connection to the trial port leads nowhere whether
    // or not a rule matches it. The rules are there to name the codes, so that the core has to
    // find them in the pair.
    config["outbounds"] = Json::array({{{"tag", "block"}, {"protocol", "blackhole"}}});
    config["routing"] = {{"domainStrategy", "AsIs"},
                         {"rules", Json::array({{{"type", "field"},
                                                 {"ip", Json::array({"geoip:private", "geoip:cn"})},
                                                 {"outboundTag", "block"}},
                                                {{"type", "field"},
                                                 {"domain", Json::array({"geosite:cn"})},
                                                 {"outboundTag", "block"}}})}};
    return config;
}

bool accepts_connections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A completed connection is the whole test: no SOCKS greeting is sent, and the socket closes
    // on return.
    return socket.waitForConnected(500);
}

void stop(XrayProcess &core)
{
    if (core.has_exited())
        return;
    core.terminate();
    if (!core.wait_for_exit(STOP_WAIT_MS))
        core.kill();
}

} // namespace

bool core_accepts(const Trial &trial, QString *why)
{
    const quint16 port = free_port();
    if (port == 0) {
        *why = QStringLiteral("no free loopback port for the trial");
        return false;
    }
    const QString config_path = QDir(trial.config_dir).filePath(QLatin1String(CONFIG_FILE));
    if (!kept_file::write(config_path, QByteArray::fromStdString(trial_config(port).dump(2)), why))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces a value inherited from this process, which could point the core at another folder
    // than the one on trial.
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"),
                       QDir::toNativeSeparators(trial.pair_folder));
    const std::unique_ptr<XrayProcess> core = XrayProcess::start(
        trial.xray_bin,
        {QStringLiteral("run"), QStringLiteral("-config"), QDir::toNativeSeparators(config_path)},
        environment, nullptr, why);
    if (!core)
        return false;

    const QDeadlineTimer deadline(trial.listen_ms);
    bool listening = false;
    // The flag may be null. It is looked at once per pass, so an abort is noticed after at most
    // one probe and one pause, about 500 + 20 ms.
    while (!deadline.hasExpired() && !(trial.abort && trial.abort->load())) {
        if (accepts_connections(port)) {
            listening = true;
            break;
        }
        // A core that refused the pair has ended: no need to wait out the time.
        if (core->wait_for_exit(PROBE_PAUSE_MS))
            break;
    }
    stop(*core);
    QFile::remove(config_path);
    // An aborted wait ends with this same text, so a caller that needs to tell it from a refusal
    // must look at its own flag.
    if (!listening)
        *why = QStringLiteral("the core did not come up with the new geo files");
    return listening;
}

} // namespace geo_update
