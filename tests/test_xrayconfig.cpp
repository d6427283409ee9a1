/*
 * Checks the xray core configuration made from a VLESS share link. Links are parsed first, then
 * turned into JSON by the builder or written to the data folder by the writer, and the result is
 * compared as text or by single members. The routing tests cover how the mode and the geo lists at
 * hand change the rules and their order. The tests that write share one folder under the test
 * home, which is cleared before each run, so they do not depend on one another's files.
 */
#include "api/Json.h"
#include "support/TestEnv.h"
#include "tunnel/AppLocation.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/geo/GeoFormat.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <stdexcept>

namespace {

// Ends the whole program on a bad link, since a helper that returns a value cannot use QVERIFY;
// callers may therefore use the result unchecked.
VlessConfig parse(const QString &url)
{
    const auto cfg = VlessConfig::from_share_link(url);
    if (!cfg)
        qFatal("test link does not parse: %s", qPrintable(url));
    return *cfg;
}

// Passes a fixed server address that differs from the hosts in the links, so a serverName of
// "h.example" in a result can only come from the link.
Json stream_of(const QString &url)
{
    // The indexing yields a reference into a temporary document; returning by value copies the
    // part out before that document is destroyed.
    return xray::build_xray_config(parse(url), "198.51.100.1",
                                   false)["outbounds"][0]["streamSettings"];
}

// A file that cannot be opened reads as empty, so a failure shows up in the caller's parse or text
// check and not here.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Needs the parent folder to exist. A failed QVERIFY leaves only this helper: the test is marked
// as failed, but the caller goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Replaces earlier content. The file is closed when the helper returns, so the bytes are on disk
// before the code under test looks for them.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sets HOME for the life of the object.
class HomeOverride
{
public:
    // The old value is read in the initialiser, before the body overwrites it.
    explicit HomeOverride(const QString &home) : _saved(qgetenv("HOME"))
    {
        qputenv("HOME", home.toUtf8());
    }
    // Restoring here also covers a test that returns early from a failed QVERIFY or QCOMPARE, so
    // later tests still see the usual home.
    ~HomeOverride() { qputenv("HOME", _saved); }

private:
    const QByteArray _saved;
};

} // namespace

// QtTest runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestXrayConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void builds_whole_document_for_plain_tcp();
    void builds_tls_over_websocket_with_host();
    void builds_reality_over_grpc();
    void builds_stream_variants_data();
    void builds_stream_variants();
    void routes_by_mode_data();
    void routes_by_mode();
    void writes_for_the_pair_in_use_data();
    void writes_for_the_pair_in_use();
    void writes_utf8_owner_only_file_under_chinese_home();
    void reports_unwritable_folder();
    void derives_data_folder_per_system();
};

// Runs before each test function and each data row, so a geo file written for one row cannot
// decide the result of the next.
void TestXrayConfig::init()
{
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
}

void TestXrayConfig::builds_whole_document_for_plain_tcp()
{
    const VlessConfig cfg = parse("vless://0b6c-uuid@node.example:8443?encryption=none#N");
    const QString dir = testenv::home() + "/.vizurozu/xray";
    // Both %1 marks take the same folder. Parsing the literal and dumping it with the builder's
    // indent removes differences in spacing.
    const Json expected = Json::parse(QStringLiteral(R"({
  "log": {"loglevel": "info", "access": "%1/xray_access.log", "error": "%1/xray_error.log"},
  "inbounds": [
    {"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 10808,
     "settings": {"auth": "noauth", "udp": true},
     "sniffing": {"enabled": true, "destOverride": ["http", "tls"]}},
    {"tag": "http", "protocol": "http", "listen": "127.0.0.1", "port": 10809}
  ],
  "outbounds": [
    {"tag": "proxy", "protocol": "vless",
     "settings": {"vnext": [{"address": "203.0.113.5", "port": 8443,
                             "users": [{"id": "0b6c-uuid", "encryption": "none"}]}]},
     "streamSettings": {"network": "tcp", "security": "none"}},
    {"tag": "direct", "protocol": "freedom"}
  ],
  "routing": {
    "domainStrategy": "AsIs",
    "rules": [
      {"type": "field", "inboundTag": ["dns"], "outboundTag": "proxy"},
      {"type": "field", "ip": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                               "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"],
       "outboundTag": "direct"},
      {"type": "field", "port": "0-65535", "outboundTag": "proxy"}
    ]
  },
  "dns": {"servers": ["1.1.1.1", "8.8.8.8"], "tag": "dns"}
})")
                                          .arg(dir)
                                          .toStdString());
    // Text comparison: member order is part of the document.
    QCOMPARE(QString::fromStdString(xray::build_xray_config(cfg, "203.0.113.5", false).dump(2)),
             QString::fromStdString(expected.dump(2)));
}

void TestXrayConfig::builds_tls_over_websocket_with_host()
{
    const VlessConfig cfg = parse("vless://u@Edge.Example:443?security=tls&type=ws&sni=sni.example"
                                  "&fp=chrome&path=%2Fray&host=cdn.example&flow=xtls-rprx-vision");
    const Json outbound = xray::build_xray_config(cfg, "192.0.2.10", true)["outbounds"][0];
    const Json expected = Json::parse(R"({
  "tag": "proxy", "protocol": "vless",
  "settings": {"vnext": [{"address": "192.0.2.10", "port": 443,
                          "users": [{"id": "u", "encryption": "none", "flow": "xtls-rprx-vision"}]}]},
  "streamSettings": {
    "network": "ws", "security": "tls",
    "tlsSettings": {"serverName": "sni.example", "allowInsecure": false, "fingerprint": "chrome"},
    "wsSettings": {"path": "/ray", "headers": {"Host": "cdn.example"}}
  }
})");
    QCOMPARE(QString::fromStdString(outbound.dump(2)), QString::fromStdString(expected.dump(2)));
}

void TestXrayConfig::builds_reality_over_grpc()
{
    // There is no sni here, so serverName falls back to the link's host. With gRPC the link's path
    // is used as the service name, without a slash being added.
    const VlessConfig cfg = parse("vless://u@r.example:443?security=reality&type=grpc&pbk=PUBKEY"
                                  "&sid=6ba85179&fp=safari&path=svc-name");
    const Json expected = Json::parse(R"({
  "network": "grpc", "security": "reality",
  "realitySettings": {"serverName": "r.example", "fingerprint": "safari",
                      "publicKey": "PUBKEY", "shortId": "6ba85179"},
  "grpcSettings": {"serviceName": "svc-name"}
})");
    const Json stream =
        xray::build_xray_config(cfg, "r.example", false)["outbounds"][0]["streamSettings"];
    QCOMPARE(QString::fromStdString(stream.dump(2)), QString::fromStdString(expected.dump(2)));
}

void TestXrayConfig::builds_stream_variants_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("stream");

    // REALITY gets the fingerprint "chrome" when the link names none, and absent keys are left
    // out, not written as empty text. The TLS row below differs: there a missing fingerprint
    // leaves the member out.
    QTest::newRow("REALITY without keys: server name and default fingerprint")
        << "vless://u@h.example?security=reality"
        << R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"h.example","fingerprint":"chrome"}})";
    QTest::newRow("TLS without fingerprint, insecure")
        << "vless://u@h.example?security=tls&allowInsecure=1"
        << R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"h.example","allowInsecure":true}})";
    // A missing WebSocket path becomes "/", whereas a missing gRPC path stays an empty service
    // name.
    QTest::newRow("WebSocket without path or host")
        << "vless://u@h?type=ws"
        << R"({"network":"ws","security":"none","wsSettings":{"path":"/"}})";
    QTest::newRow("gRPC without path")
        << "vless://u@h?type=grpc"
        << R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":""}})";
    QTest::newRow("REALITY over WebSocket carries both")
        << "vless://u@h?security=reality&type=ws&sni=s&path=/p"
        << R"({"network":"ws","security":"reality","realitySettings":{"serverName":"s","fingerprint":"chrome"},"wsSettings":{"path":"/p"}})";
    // Neither value has a settings object of its own, so only the two names are expected.
    QTest::newRow("unknown values written as they are") << "vless://u@h?security=xtls&type=kcp"
                                                        << R"({"network":"kcp","security":"xtls"})";
}

void TestXrayConfig::builds_stream_variants()
{
    QFETCH(QString, url);
    QFETCH(QString, stream);
    QCOMPARE(QString::fromStdString(stream_of(url).dump()),
             QString::fromStdString(Json::parse(stream.toStdString()).dump()));
}

void TestXrayConfig::routes_by_mode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("private_list");
    QTest::addColumn<bool>("mainland_ips");
    QTest::addColumn<bool>("mainland_sites");
    QTest::addColumn<QString>("rules"); // each rule as "KEY=FIRST VALUE>OUTBOUND"

    const int bypass = int(RoutingMode::BypassMainland);
    const int global = int(RoutingMode::Global);
    // The order of the rules matters, because the core takes the first one that matches: the
    // catch-all port rule must stay last, or the direct rules after it would never apply.
    QTest::newRow("绕过大陆, whole pair")
        << bypass << true << true << true
        << "inboundTag=dns>proxy ip=geoip:private>direct domain=geosite:cn>direct "
           "ip=geoip:cn>direct port=0-65535>proxy";
    // Only the address rule goes; the rule for mainland names does not depend on it.
    QTest::newRow("绕过大陆, no mainland addresses")
        << bypass << true << false << true
        << "inboundTag=dns>proxy ip=geoip:private>direct domain=geosite:cn>direct "
           "port=0-65535>proxy";
    // Without the lists the private rule falls back to written-out ranges, and the name rule
    // starts with domain:cn since geosite:cn is no longer at its head.
    QTest::newRow("绕过大陆, no geo data")
        << bypass << false << false << false
        << "inboundTag=dns>proxy ip=10.0.0.0/8>direct domain=domain:cn>direct port=0-65535>proxy";
    // Both mainland lists are at hand here, yet no rule uses them: the mode decides first, the
    // lists second.
    QTest::newRow("全局, whole pair") << global << true << true << true
                                      << "inboundTag=dns>proxy ip=geoip:private>direct "
                                         "port=0-65535>proxy";
    QTest::newRow("全局, no geo data") << global << false << false << false
                                       << "inboundTag=dns>proxy ip=10.0.0.0/8>direct "
                                          "port=0-65535>proxy";
}

void TestXrayConfig::routes_by_mode()
{
    QFETCH(int, mode);
    QFETCH(bool, private_list);
    QFETCH(bool, mainland_ips);
    QFETCH(bool, mainland_sites);
    QFETCH(QString, rules);
    // The flags are filled by position: private ranges, mainland addresses, mainland sites.
    const xray::Routing routing{RoutingMode(mode), {private_list, mainland_ips, mainland_sites}};
    const Json config = xray::build_xray_config(parse("vless://u@h"), "192.0.2.1", routing);
    QStringList seen;
    for (const Json &rule : config["routing"]["rules"]) {
        QCOMPARE(QString::fromStdString(rule["type"].get<std::string>()), QString("field"));
        // This relies on Json keeping members in insertion order, with "type" first and the
        // matching condition second. Sorted members would put another key in front.
        const auto key = std::next(rule.begin()); // after "type"
        // "port" holds plain text while the other conditions hold arrays. A rule with ip
        // ["geoip:private", ...] to direct becomes "ip=geoip:private>direct"; later entries are
        // not compared here.
        const Json first = key->is_array() ? key->front() : *key;
        seen.append(QString::fromStdString(key.key() + "=" + first.get<std::string>() + ">" +
                                           rule["outboundTag"].get<std::string>()));
    }
    QCOMPARE(seen.join(' '), rules);
    // Names are never resolved to be routed, and the core's own DNS asks only through the node.
    QCOMPARE(QString::fromStdString(config["routing"]["domainStrategy"].get<std::string>()),
             QString("AsIs"));
    QCOMPARE(QString::fromStdString(config["dns"].dump()),
             QString(R"({"servers":["1.1.1.1","8.8.8.8"],"tag":"dns"})"));
    // Index 2 is certain to be the name rule, since the comparison of the whole rule list above
    // has already passed.
    if (RoutingMode(mode) == RoutingMode::BypassMainland) {
        // The repository's list is there with or without the geo files.
        const Json names = config["routing"]["rules"][2]["domain"];
        // Exactly one match is asked for, so a name listed twice fails as well as a missing one.
        for (const char *name : {"domain:cn", "domain:taobao.com", "domain:bilibili.com"})
            QVERIFY2(std::count(names.begin(), names.end(), name) == 1, name);
        QCOMPARE(std::count(names.begin(), names.end(), "geosite:cn"), mainland_sites ? 1 : 0);
    }
}

void TestXrayConfig::writes_for_the_pair_in_use_data()
{
    QTest::addColumn<QStringList>("own_ip_codes"); // the data folder's own pair; none when empty
    QTest::addColumn<bool>("own_geoip_only");
    QTest::addColumn<QString>("private_rule");
    QTest::addColumn<bool>("mainland_ips");
    QTest::addColumn<bool>("asset_is_own");

    QTest::newRow("the shipped pair") << QStringList() << false << "geoip:private" << true << false;
    // The data folder's files count only as a pair. This geoip.dat has no private ranges, so
    // geoip:private in the result shows that the shipped pair was used.
    QTest::newRow("a geoip.dat alone in the data folder")
        << QStringList{"CN"} << true << "geoip:private" << true << false;
    QTest::newRow("the data folder's pair, without the mainland")
        << QStringList{"PRIVATE"} << false << "geoip:private" << false << true;
    QTest::newRow("the data folder's pair, without private ranges")
        << QStringList{"CN"} << false << "10.0.0.0/8" << true << true;
}

void TestXrayConfig::writes_for_the_pair_in_use()
{
    QFETCH(QStringList, own_ip_codes);
    QFETCH(bool, own_geoip_only);
    QFETCH(QString, private_rule);
    QFETCH(bool, mainland_ips);
    QFETCH(bool, asset_is_own);

    const QString dir = xray::xray_data_dir();
    // The folder must be made first, as init() has removed it and write() does not create parents.
    QVERIFY(QDir().mkpath(dir));
    if (!own_ip_codes.isEmpty()) {
        std::vector<geo::GeoIp> ip;
        // The same range serves for all codes, because only the presence of a code affects the
        // rules.
        for (const QString &code : own_ip_codes)
            ip.push_back({code, {*geo::parse_cidr("198.51.100.0/24")}});
        write(dir + "/geoip.dat", geo::encode_geoip_list(ip));
        if (!own_geoip_only)
            write(dir + "/geosite.dat", geo::encode_geosite_list({{"CN", {}}}));
    }
    const xray::CoreFiles files =
        xray::write_xray_config(parse("vless://u@h"), "h", RoutingMode::BypassMainland);
    // Reads the file back, so the check covers what the core will load and not just what was
    // built.
    const Json written = Json::parse(read_file(files.config_path).toStdString());
    const Json &rules = written["routing"]["rules"];
    QCOMPARE(QString::fromStdString(rules[1]["ip"][0].get<std::string>()), private_rule);
    // Searched for and not indexed, since the rule may be absent.
    const bool has_mainland_rule = std::any_of(rules.begin(), rules.end(), [](const Json &rule) {
        return rule.contains("ip") && rule["ip"][0] == "geoip:cn";
    });
    QCOMPARE(has_mainland_rule, mainland_ips);
    // The core looks up geoip: and geosite: names in this folder, so it must be the one whose
    // lists shaped the rules.
    QCOMPARE(files.asset_dir, asset_is_own ? dir : app_location::find("geo"));
}

void TestXrayConfig::writes_utf8_owner_only_file_under_chinese_home()
{
    const QString home = testenv::home() + "/用户 家目录";
    QVERIFY(QDir().mkpath(home));
    // Must come before the first call that derives the data folder from HOME.
    const HomeOverride override(home);
    const QString dir = home + "/.vizurozu/xray";
    QCOMPARE(xray::xray_data_dir(), dir);

    // An older, world-readable file is replaced by an owner-only one.
    QVERIFY(QDir().mkpath(dir));
    QFile old(dir + "/xray_config.json");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    const QString path =
        xray::write_xray_config(parse("vless://u@h#東京"), "192.0.2.1", RoutingMode::Global)
            .config_path;
    QCOMPARE(path, dir + "/xray_config.json");
    // Masks are compared because Qt also reports the current user's rights in the same flags, so
    // the whole value would not equal the owner bits.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QCOMPARE(QFile::permissions(path) & owner, owner);

    const QByteArray text = read_file(path);
    QVERIFY(text.contains(QString("\"access\": \"%1/xray_access.log\"").arg(dir).toUtf8()));
    QVERIFY(text.contains(QString("\"error\": \"%1/xray_error.log\"").arg(dir).toUtf8()));
    QVERIFY(!text.contains("\\u")); // characters as themselves, never escaped
    QVERIFY(text.startsWith("{\n  \"log\": {\n    \"loglevel\": \"info\",\n"));
    // Together with the check of the start, this shows that the old content was replaced and not
    // kept behind the new text.
    QVERIFY(!text.endsWith("old"));
}

void TestXrayConfig::reports_unwritable_folder()
{
    // ".vizurozu" is a file, so the data folder cannot be created.
    touch(testenv::home() + "/.vizurozu");
    // Stays empty when nothing is thrown, so the check below fails in that case too.
    QString message;
    try {
        xray::write_xray_config(parse("vless://u@h"), "h", RoutingMode::Global);
    } catch (const std::runtime_error &error) {
        message = QString::fromUtf8(error.what());
    }
    QVERIFY2(message.contains(testenv::home() + "/.vizurozu/xray"), qPrintable(message));
    // Removed by hand, because init() deletes a folder and would leave a plain file of that name
    // in the way of later tests.
    QFile::remove(testenv::home() + "/.vizurozu");
}

void TestXrayConfig::derives_data_folder_per_system()
{
    // The system is an argument, so the Windows rules are tested anywhere. Backslashes must come
    // out as forward slashes.
    QCOMPARE(xray::app_data_dir_for(true, R"(C:\Users\李雷\AppData\Roaming)", "C:/Users/李雷"),
             QString("C:/Users/李雷/AppData/Roaming/VizurOZU"));
    // With no application data folder given, the home folder takes its place.
    QCOMPARE(xray::app_data_dir_for(true, QString(), "C:/Users/李雷"),
             QString("C:/Users/李雷/VizurOZU"));
    QCOMPARE(xray::app_data_dir_for(false, "/ignored", "/home/li"), QString("/home/li/.vizurozu"));
    QCOMPARE(xray::xray_data_dir(), testenv::home() + "/.vizurozu/xray");
}

// Runs with a core application object only, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestXrayConfig)
#include "test_xrayconfig.moc"
