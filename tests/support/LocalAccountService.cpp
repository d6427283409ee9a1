#include "support/LocalAccountService.h"

#include "support/LoopbackValues.h"

#include <QRegularExpression>

namespace {

// The client reads its payload key once per process, so every service of a test process
// shares one random key.
const QByteArray &process_key_hex()
{
    static const QByteArray key = testenv::random_key_hex();
    return key;
}

} // namespace

LocalAccountService::LocalAccountService(const QStringList &extra_args)
    : _process(QStringLiteral(TARVELO_DEV_SERVICE),
               QStringList{"--port", "0", "--data-dir", _data.path()} + extra_args),
      _key_hex(process_key_hex())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVELO_PAYLOAD_KEY"), QString::fromLatin1(_key_hex));
    _process.set_environment(env);
    _process.start();
}

LocalAccountService::~LocalAccountService()
{
    _guards.clear();
}

bool LocalAccountService::start()
{
    static const QRegularExpression serving(
        QStringLiteral("serving (https://127\\.0\\.0\\.1:\\d+) \\(CA file: (.+)\\)"));
    const auto announced = [](const QByteArray &out) {
        return serving.match(QString::fromUtf8(out)).hasMatch();
    };
    if (!_process.wait_for_output(announced))
        return false;
    const QRegularExpressionMatch match = serving.match(QString::fromUtf8(_process.output()));
    _url = match.captured(1);
    _ca_file = match.captured(2);
    _guards.emplace_back("TARVELO_BASE_URL", _url.toUtf8());
    _guards.emplace_back("TARVELO_QR_SERVICE_URL", _url.toUtf8());
    _guards.emplace_back("TARVELO_CA_FILE", _ca_file.toUtf8());
    _guards.emplace_back("TARVELO_PAYLOAD_KEY", _key_hex);
    return true;
}

LocalAccountService::Answer LocalAccountService::call(const QString &method, const QString &path,
                                                      const QString &token, const QString &device,
                                                      const Json &body) const
{
    QStringList args = {"-sS", "--noproxy",      "*",  "--cacert", _ca_file, "-o", "-",
                        "-w",  "\n%{http_code}", "-X", method};
    if (!token.isEmpty())
        args << "-H" << QStringLiteral("Authorization: Bearer ") + token;
    if (!device.isEmpty())
        args << "-H" << QStringLiteral("device: ") + device;
    if (!body.is_null())
        args << "-H"
             << "Content-Type: application/json"
             << "--data-binary" << QString::fromStdString(body.dump());
    args << _url + path;
    const QByteArray out = ChildProcess::output_of(QStringLiteral("curl"), args);
    const int cut = out.lastIndexOf('\n');
    Answer answer;
    answer.status = out.mid(cut + 1).toInt();
    answer.body = Json::parse(out.left(cut).toStdString(), nullptr, false);
    return answer;
}

QString LocalAccountService::guest(const QString &device) const
{
    const Json body = call("POST", "/users/guest", {}, device, Json::object()).body;
    return body.is_object() ? QString::fromStdString(body.value("encrypted_token", std::string()))
                            : QString();
}

Json LocalAccountService::me(const QString &token) const
{
    const Json body = call("GET", "/users/me", token).body;
    return body.is_object() ? body.value("data", Json()) : Json();
}

QString LocalAccountService::take_code(const QString &email)
{
    const QRegularExpression line(
        QStringLiteral("code for %1: (\\d{6})\\n").arg(QRegularExpression::escape(email)));
    QString code;
    QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(_process.output()));
    while (it.hasNext())
        code = it.next().captured(1);
    return code;
}

int LocalAccountService::pay(const QString &page_url) const
{
    return ChildProcess::output_of(QStringLiteral("curl"),
                                   {"-sS", "--noproxy", "*", "--cacert", _ca_file, "-o",
                                    "/dev/null", "-w", "%{http_code}", "-X", "POST", page_url})
        .toInt();
}
