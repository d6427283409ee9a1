/*
 * Runs v2ray as a child process on loopback, with its config, certificates and log in the object's
 * temporary folder. start() goes in order: certificates for the TLS transport, then the config,
 * then the process, then a wait for the port. The redirect and host entries are read only while
 * the config is written, so setting them later changes nothing for a running server. share_link()
 * has to agree with write_config() on user ID, port, path and TLS name.
 */
#include "support/VlessServer.h"

#include "api/Json.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace {

constexpr char CONFIG_FILE[] = "server.json";

// The two output channels are merged so that a tool's own complaint ends up in *error, which must
// not be null.
bool run_tool(const QString &program, const QStringList &arguments, QString *error)
{
    ChildProcess tool(program, arguments);
    tool.set_channel_mode(QProcess::MergedChannels);
    if (tool.run(60000) && tool.exit_code() == 0)
        return true;
    *error = program + ": " + QString::fromUtf8(tool.output()) + tool.error_string();
    return false;
}

// A TCP connection within 500 ms is enough; no VLESS exchange is attempted.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(500);
}

} // namespace

// _dir is declared before _process, so the folder exists when the config path is formed; swapping
// those members would break this. The config itself is written by start().
VlessServer::VlessServer(Transport transport, quint16 port)
    : _transport(transport), _port(port),
      _process(QStringLiteral("v2ray"), {"-config", _dir.filePath(CONFIG_FILE)})
{
    _process.set_channel_mode(QProcess::MergedChannels);
}

VlessServer::~VlessServer()
{
    // Ends the server while its folder still exists; _dir deletes the folder once this body has
    // finished.
    _process.stop(5000);
}

QByteArray VlessServer::access_log() const
{
    QFile file(_dir.filePath("access.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString VlessServer::ca_file() const
{
    return _transport == Transport::TcpTls ? _dir.filePath("ca.pem") : QString();
}

// The CA comes first, then the server's key and request, then the signature that needs both; &&
// stops at the first tool that fails, leaving its message in *error.
bool VlessServer::make_certificates(QString *error)
{
    const QStringList ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
    QFile extensions(_dir.filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // TLS clients match the host name against this extension, which openssl takes from the
    // -extfile file when signing.
    extensions.write(QByteArray("subjectAltName=DNS:") + TLS_NAME + "\n");
    extensions.close();
    return run_tool("openssl",
                    QStringList{"req", "-x509"} + ec_key +
                        QStringList{"-keyout", _dir.filePath("ca.key"), "-out",
                                    _dir.filePath("ca.pem"), "-days", "2", "-subj",
                                    "/CN=Tarvelo Test CA"},
                    error) &&
           run_tool("openssl",
                    QStringList{"req"} + ec_key +
                        QStringList{"-keyout", _dir.filePath("server.key"), "-out",
                                    _dir.filePath("server.csr"), "-subj",
                                    QString("/CN=") + TLS_NAME},
                    error) &&
           run_tool("openssl",
                    {"x509", "-req", "-in", _dir.filePath("server.csr"), "-CA",
                     _dir.filePath("ca.pem"), "-CAkey", _dir.filePath("ca.key"), "-CAcreateserial",
                     "-out", _dir.filePath("server.pem"), "-days", "2", "-extfile",
                     extensions.fileName()},
                    error);
}

void VlessServer::write_config() const
{
    Json stream = {{"network", "tcp"}, {"security", "none"}};
    if (_transport == Transport::TcpTls) {
        stream["security"] = "tls";
        stream["tlsSettings"] = {
            {"certificates",
             Json::array({{{"certificateFile", json::to_std(_dir.filePath("server.pem"))},
                           {"keyFile", json::to_std(_dir.filePath("server.key"))}}})}};
    } else if (_transport == Transport::WebSocket) {
        stream["network"] = "ws";
        stream["wsSettings"] = {{"path", "/tunnel"}};
    }
    Json freedom = {{"domainStrategy", "UseIPv4"}};
    if (!_redirect.isEmpty())
        freedom["redirect"] = json::to_std(_redirect);
    // TARGET_HOST goes in first, so a map_host() entry for the same name replaces its address.
    Json hosts = {{TARGET_HOST, "127.0.0.1"}};
    for (auto host = _hosts.cbegin(); host != _hosts.cend(); ++host)
        hosts[json::to_std(host.key())] = json::to_std(host.value());
    const Json config = {
        {"log", {{"loglevel", "warning"}, {"access", json::to_std(_dir.filePath("access.log"))}}},
        {"dns", {{"hosts", hosts}}},
        {"inbounds",
         Json::array({{{"listen", "127.0.0.1"},
                       {"port", _port},
                       {"protocol", "vless"},
                       {"settings",
                        {{"clients", Json::array({{{"id", USER_ID}}})}, {"decryption", "none"}}},
                       {"streamSettings", stream}}})},
        // UseIPv4 sends the made-up name through the DNS hosts table above.
        {"outbounds", Json::array({{{"protocol", "freedom"}, {"settings", freedom}}})}};
    QFile file(_dir.filePath(CONFIG_FILE));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(config.dump(2)));
}

bool VlessServer::start(QString *error)
{
    if (_transport == Transport::TcpTls && !make_certificates(error))
        return false;
    write_config();
    if (!_process.start()) {
        *error = "v2ray: " + _process.error_string();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (accepts(_port))
            return true;
        // Serves as the pause of up to 50 ms between connection attempts and also catches an early
        // exit, without waiting out the 30 seconds.
        if (_process.wait_for_end(50)) {
            *error = "v2ray exited: " + QString::fromUtf8(_process.output());
            return false;
        }
    }
    *error = "v2ray does not listen";
    return false;
}

QString VlessServer::share_link(const QString &name) const
{
    QString query;
    switch (_transport) {
    case Transport::TcpNone:
        query = "type=tcp&security=none";
        break;
    case Transport::TcpTls:
        query = QString("security=tls&sni=") + TLS_NAME + "&fp=chrome";
        break;
    case Transport::WebSocket:
        query = "type=ws&path=%2Ftunnel&host=" + QString(TLS_NAME);
        break;
    }
    // The last two values go in through one arg() call because the query can contain %2F, which a
    // further arg() would take for a place marker. With port 20447, TcpNone and the name 东京, the
    // link ends in :20447?encryption=none&type=tcp&security=none#%E4%B8%9C%E4%BA%AC.
    return QString("vless://%1@127.0.0.1:%2?encryption=none&%3#%4")
        .arg(USER_ID)
        .arg(_port)
        .arg(query, QString::fromUtf8(QUrl::toPercentEncoding(name)));
}
