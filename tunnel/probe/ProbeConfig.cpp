#include "tunnel/probe/ProbeConfig.h"

#include "api/Json.h"
#include "api/KeptFile.h"
#include "tunnel/config/XrayConfig.h"

#include <QDir>
#include <QTcpServer>

#include <memory>

namespace probe {

Json build_probe_config(const std::vector<ProbeInbound> &inbounds)
{
    Json in = Json::array();
    // Must stay the first entry, which unmatched traffic falls to; node i therefore sits at index
    // i + 1.
    Json out = Json::array({{{"tag", "block"}, {"protocol", "blackhole"}}});
    Json rules = Json::array();
    for (size_t i = 0; i < inbounds.size(); ++i) {
        const std::string inbound_tag = "in-" + std::to_string(i);
        const std::string node_tag = "node-" + std::to_string(i);
        in.push_back({{"tag", inbound_tag},
                      {"protocol", "socks"},
                      {"listen", "127.0.0.1"},
                      {"port", inbounds[i].port},
                      {"settings", {{"auth", "noauth"}, {"udp", false}}}});
        // The core resolves the node's host itself, as it would for any address it is given.
        out.push_back(
            xray::vless_outbound(inbounds[i].node, inbounds[i].node.server_address, node_tag));
        rules.push_back({{"type", "field"},
                         {"inboundTag", Json::array({inbound_tag})},
                         {"outboundTag", node_tag}});
    }
    Json config;
    config["log"] = {{"loglevel", "warning"}};
    config["inbounds"] = std::move(in);
    config["outbounds"] = std::move(out);
    config["routing"] = {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
    return config;
}

QString write_probe_config(const Json &config, QString *error)
{
    const QString dir = xray::xray_data_dir();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create ") + dir;
        return {};
    }
    const QString path = QDir(dir).filePath(QLatin1String(CONFIG_FILE));
    if (!kept_file::write(path, QByteArray::fromStdString(config.dump(2, ' ', false)), error))
        return {};
    return QDir::toNativeSeparators(path);
}

std::vector<quint16> pick_free_ports(int count)
{
    // Every listener stays open until all are picked, so no port is picked twice.
    std::vector<std::unique_ptr<QTcpServer>> held;
    std::vector<quint16> ports;
    while (static_cast<int>(ports.size()) < count) {
        auto server = std::make_unique<QTcpServer>();
        // Port 0 lets the system choose. If listening fails, the caller gets fewer ports than it
        // asked for and must check the size.
        if (!server->listen(QHostAddress::LocalHost, 0))
            break;
        const quint16 port = server->serverPort();
        // A port reserved for the tunnel is held as well, though not returned, so the system
        // cannot offer it again.
        held.push_back(std::move(server));
        if (port != xray::SOCKS5_PORT && port != xray::HTTP_PORT)
            ports.push_back(port);
    }
    return ports;
}

} // namespace probe
