#include "tunnel/config/XrayConfig.h"

#include "api/Json.h"
#include "api/KeptFile.h"

#include "tunnel/AppLocation.h"
#include "tunnel/Platform.h"
#include "tunnel/VpnLog.h"
#include "tunnel/geo/RouteLists.h"
#include "tunnel/geo/UpdatedPairs.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace xray {
namespace {

std::string native_path(const QString &dir, const char *file)
{
    return json::to_std(QDir::toNativeSeparators(dir + QLatin1Char('/') + QLatin1String(file)));
}

// The tag of the core's own DNS queries, which the routing sends to the node.
constexpr char DNS_TAG[] = "dns";

Json text_array(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(json::to_std(text));
    return array;
}

Json private_ranges(bool from_geo)
{
    if (from_geo)
        return Json::array({"geoip:private"});
    return text_array(geo::private_ranges());
}

Json rule(const char *key, Json values, const char *outbound)
{
    return {{"type", "field"}, {key, std::move(values)}, {"outboundTag", outbound}};
}

Json user_object(const VlessConfig &cfg)
{
    Json user = {{"id", json::to_std(cfg.uuid)}, {"encryption", "none"}};
    // "flow" is left out when empty instead of being sent as an empty text.
    if (!cfg.flow.isEmpty())
        user["flow"] = json::to_std(cfg.flow);
    return user;
}

// The outbound connects to an IP address, so the name for the TLS handshake has to come from here:
// the link's own `sni`, or else the host it was written with.
std::string server_name(const VlessConfig &cfg)
{
    return json::to_std(cfg.sni.isEmpty() ? cfg.server_address : cfg.sni);
}

Json reality_settings(const VlessConfig &cfg)
{
    Json settings = {{"serverName", server_name(cfg)},
                     {"fingerprint", cfg.fingerprint.isEmpty() ? std::string("chrome")
                                                               : json::to_std(cfg.fingerprint)}};
    if (!cfg.public_key.isEmpty())
        settings["publicKey"] = json::to_std(cfg.public_key);
    if (!cfg.short_id.isEmpty())
        settings["shortId"] = json::to_std(cfg.short_id);
    return settings;
}

Json tls_settings(const VlessConfig &cfg)
{
    Json settings = {{"serverName", server_name(cfg)}, {"allowInsecure", cfg.insecure}};
    if (!cfg.fingerprint.isEmpty())
        settings["fingerprint"] = json::to_std(cfg.fingerprint);
    return settings;
}

Json ws_settings(const VlessConfig &cfg)
{
    Json settings = {{"path", cfg.path.isEmpty() ? std::string("/") : json::to_std(cfg.path)}};
    if (!cfg.host.isEmpty())
        settings["headers"] = {{"Host", json::to_std(cfg.host)}};
    return settings;
}

Json stream_settings(const VlessConfig &cfg)
{
    // Only the blocks that match the chosen security and transport are added: "reality" over "tcp"
    // yields realitySettings and nothing for the transport. Other values are passed on as they
    // are, without a block of their own.
    Json stream = {
        {"network", cfg.network.isEmpty() ? std::string("tcp") : json::to_std(cfg.network)},
        {"security", cfg.security.isEmpty() ? std::string("none") : json::to_std(cfg.security)}};
    if (cfg.security == QLatin1String("reality"))
        stream["realitySettings"] = reality_settings(cfg);
    if (cfg.security == QLatin1String("tls"))
        stream["tlsSettings"] = tls_settings(cfg);
    if (cfg.network == QLatin1String("ws"))
        stream["wsSettings"] = ws_settings(cfg);
    // For gRPC the link's path field carries the service name.
    if (cfg.network == QLatin1String("grpc"))
        stream["grpcSettings"] = {{"serviceName", json::to_std(cfg.path)}};
    return stream;
}

Json inbounds()
{
    // Both listen on the loopback address, so "noauth" admits programs on this machine only. The
    // ports are the constants that busy_local_port() probes and ConnectWorker waits for, so they
    // have to change together.
    return Json::array({
        {{"tag", "socks"},
         {"protocol", "socks"},
         {"listen", "127.0.0.1"},
         {"port", SOCKS5_PORT},
         {"settings", {{"auth", "noauth"}, {"udp", true}}},
         {"sniffing", {{"enabled", true}, {"destOverride", Json::array({"http", "tls"})}}}},
        {{"tag", "http"}, {"protocol", "http"}, {"listen", "127.0.0.1"}, {"port", HTTP_PORT}},
    });
}

Json outbounds(const VlessConfig &cfg, const QString &server_ip)
{
    // The core uses the first outbound for traffic that no rule matches, so "proxy" stays in
    // front.
    return Json::array({
        vless_outbound(cfg, server_ip, "proxy"),
        {{"tag", "direct"}, {"protocol", "freedom"}},
    });
}

Json domestic_names(const GeoRules &geo)
{
    Json names = Json::array();
    if (geo.mainland_sites)
        names.push_back("geosite:cn");
    for (const QString &rule : geo::domestic_rules())
        names.push_back(json::to_std(rule));
    return names;
}

// Names are routed as names ("AsIs"): the routing never resolves one, so a name that matches no
// rule reaches the catch-all and goes to the node unresolved, and the node resolves it. A name on
// no list whose address is on the mainland therefore goes through the node too. The domestic
// names go direct, resolved by the system's resolver as the direct outbound connects.
Json routing_object(const Routing &routing)
{
    Json rules = Json::array({rule("inboundTag", Json::array({DNS_TAG}), "proxy"),
                              rule("ip", private_ranges(routing.geo.private_list), "direct")});
    if (routing.mode == RoutingMode::BypassMainland) {
        rules.push_back(rule("domain", domestic_names(routing.geo), "direct"));
        if (routing.geo.mainland_ips)
            rules.push_back(rule("ip", Json::array({"geoip:cn"}), "direct"));
    }
    rules.push_back({{"type", "field"}, {"port", "0-65535"}, {"outboundTag", "proxy"}});
    return {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
}

// Should the core ever resolve a name itself, it asks resolvers beyond the node, through the
// node (the rule on DNS_TAG); never the system's resolver, which would tell the local network
// every name visited through the tunnel.
Json dns()
{
    return {{"servers", text_array(node_resolvers())}, {"tag", DNS_TAG}};
}

QString native_folder(const QString &folder)
{
    return QDir::toNativeSeparators(folder);
}

} // namespace

// Takes the port from `cfg` but the address from `server_ip`. The tag is the name by which routing
// rules refer to this outbound.
Json vless_outbound(const VlessConfig &cfg, const QString &server_ip, const std::string &tag)
{
    const Json vnext = {{"address", json::to_std(server_ip)},
                        {"port", cfg.server_port},
                        {"users", Json::array({user_object(cfg)})}};
    return {{"tag", tag},
            {"protocol", "vless"},
            {"settings", {{"vnext", Json::array({vnext})}}},
            {"streamSettings", stream_settings(cfg)}};
}

QString app_data_dir_for(bool windows, const QString &appdata, const QString &home)
{
    if (windows) {
        // replace() changes its object, hence the copy. "C:\Data" becomes "C:/Data", so the result
        // has one kind of separator.
        const QString base = appdata.isEmpty() ? home : QString(appdata).replace('\\', '/');
        return base + QStringLiteral("/VizurOZU");
    }
    return home + QStringLiteral("/.vizurozu");
}

QString app_data_dir()
{
    return app_data_dir_for(current_os() == OsKind::Windows, qEnvironmentVariable("APPDATA"),
                            QDir::homePath());
}

QString xray_data_dir()
{
    return app_data_dir() + QStringLiteral("/xray");
}

QStringList log_paths()
{
    // Must name the same files as build_xray_config() puts into the "log" section.
    const QString dir = xray_data_dir() + QLatin1Char('/');
    return {dir + QLatin1String(ACCESS_LOG_FILE), dir + QLatin1String(ERROR_LOG_FILE)};
}

GeoRules GeoRules::of(const std::optional<geo::Pair> &pair)
{
    if (!pair)
        return {};
    return {pair->has_ip(QLatin1String(geo::PRIVATE)), pair->has_ip(QLatin1String(geo::MAINLAND)),
            pair->has_site(QLatin1String(geo::MAINLAND))};
}

QStringList node_resolvers()
{
    return {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
}

Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, bool has_geo)
{
    GeoRules geo;
    geo.private_list = has_geo;
    return build_xray_config(cfg, server_ip, Routing{RoutingMode::Global, geo});
}

Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, const Routing &routing)
{
    const QString dir = xray_data_dir();
    Json log = {{"loglevel", "info"},
                {"access", native_path(dir, ACCESS_LOG_FILE)},
                {"error", native_path(dir, ERROR_LOG_FILE)}};
    Json config;
    config["log"] = std::move(log);
    config["inbounds"] = inbounds();
    config["outbounds"] = outbounds(cfg, server_ip);
    config["routing"] = routing_object(routing);
    config["dns"] = dns();
    return config;
}

QString updated_pairs_dir()
{
    return xray_data_dir() + QStringLiteral("/geo");
}

geo::PairPlaces geo_places()
{
    return {xray_data_dir(), geo::UpdatedPairs(updated_pairs_dir()).current(),
            app_location::find(QStringLiteral("geo"))};
}

std::optional<geo::Pair> find_geo_pair()
{
    return geo::find_pair(geo_places());
}

CoreFiles write_xray_config(const VlessConfig &cfg, const QString &server_ip, RoutingMode mode)
{
    const QString dir = xray_data_dir();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(json::to_std(QStringLiteral("无法创建文件夹 ") + dir));
    const QDir folder(dir);
    // Looked up once: the configuration and the folder the core reads must be of one pair.
    const std::optional<geo::Pair> pair = find_geo_pair();
    if (pair)
        qCInfo(lcVpn).noquote() << QStringLiteral("Geo data: the %1 pair in %2")
                                       .arg(geo::source_name(pair->source),
                                            native_folder(pair->folder));
    else
        qCInfo(lcVpn, "Geo data: none; the private ranges and the domestic names are listed");
    const Routing routing{mode, GeoRules::of(pair)};
    const std::string text = build_xray_config(cfg, server_ip, routing).dump(2, ' ', false);

    const QString path = folder.filePath(QLatin1String(CONFIG_FILE));
    QString error;
    if (!kept_file::write(path, QByteArray::fromStdString(text), &error))
        throw std::runtime_error(json::to_std(QStringLiteral("无法写入配置文件（%1）").arg(error)));
    return {QDir::toNativeSeparators(path), native_folder(pair ? pair->folder : dir)};
}

} // namespace xray
