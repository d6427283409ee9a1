#include "tunnel/config/XrayConfig.h"

#include "api/Json.h"
#include "api/KeptFile.h"

#include "tunnel/Platform.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace xray {
namespace {

std::string native_path(const QString &dir, const char *file)
{
    return json::to_std(QDir::toNativeSeparators(dir + QLatin1Char('/') + QLatin1String(file)));
}

Json private_ranges(bool has_geo)
{
    if (has_geo)
        return Json::array({"geoip:private"});
    // Link-local (printers, cameras, a router's set-up page) and the IPv6 loopback, unique-local
    // and link-local ranges cannot be reached from the node either.
    return Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                        "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"});
}

Json user_object(const VlessConfig &cfg)
{
    Json user = {{"id", json::to_std(cfg.uuid)}, {"encryption", "none"}};
    if (!cfg.flow.isEmpty())
        user["flow"] = json::to_std(cfg.flow);
    return user;
}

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
    Json stream = {
        {"network", cfg.network.isEmpty() ? std::string("tcp") : json::to_std(cfg.network)},
        {"security", cfg.security.isEmpty() ? std::string("none") : json::to_std(cfg.security)}};
    if (cfg.security == QLatin1String("reality"))
        stream["realitySettings"] = reality_settings(cfg);
    if (cfg.security == QLatin1String("tls"))
        stream["tlsSettings"] = tls_settings(cfg);
    if (cfg.network == QLatin1String("ws"))
        stream["wsSettings"] = ws_settings(cfg);
    if (cfg.network == QLatin1String("grpc"))
        stream["grpcSettings"] = {{"serviceName", json::to_std(cfg.path)}};
    return stream;
}

Json inbounds()
{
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
    return Json::array({
        vless_outbound(cfg, server_ip, "proxy"),
        {{"tag", "direct"}, {"protocol", "freedom"}},
    });
}

Json routing(bool has_geo)
{
    return {{"domainStrategy", "IPIfNonMatch"},
            {"rules",
             Json::array({
                 {{"type", "field"}, {"ip", private_ranges(has_geo)}, {"outboundTag", "direct"}},
                 {{"type", "field"}, {"port", "0-65535"}, {"outboundTag", "proxy"}},
             })}};
}

} // namespace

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
    const QString dir = xray_data_dir() + QLatin1Char('/');
    return {dir + QLatin1String(ACCESS_LOG_FILE), dir + QLatin1String(ERROR_LOG_FILE)};
}

Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, bool has_geo)
{
    const QString dir = xray_data_dir();
    Json log = {{"loglevel", "info"},
                {"access", native_path(dir, ACCESS_LOG_FILE)},
                {"error", native_path(dir, ERROR_LOG_FILE)}};
    Json config;
    config["log"] = std::move(log);
    config["inbounds"] = inbounds();
    config["outbounds"] = outbounds(cfg, server_ip);
    config["routing"] = routing(has_geo);
    return config;
}

QString write_xray_config(const VlessConfig &cfg, const QString &server_ip)
{
    const QString dir = xray_data_dir();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(json::to_std(QStringLiteral("无法创建文件夹 ") + dir));
    const QDir folder(dir);
    const bool has_geo =
        folder.exists(QStringLiteral("geoip.dat")) && folder.exists(QStringLiteral("geosite.dat"));
    const std::string text = build_xray_config(cfg, server_ip, has_geo).dump(2, ' ', false);

    const QString path = folder.filePath(QLatin1String(CONFIG_FILE));
    QString error;
    if (!kept_file::write(path, QByteArray::fromStdString(text), &error))
        throw std::runtime_error(json::to_std(QStringLiteral("无法写入配置文件（%1）").arg(error)));
    return QDir::toNativeSeparators(path);
}

} // namespace xray
