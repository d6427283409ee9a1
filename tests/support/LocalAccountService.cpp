/*
 * Runs the account service as a child process and plays the outside world towards it: other
 * devices, the mailbox and the payment page. The constructor starts the program, and start() must
 * then succeed before any request, because only the program's announcement tells the address and
 * the CA file. Requests go through curl, from call() to request() to fetch(), which splits curl's
 * output into a Reply. Mailed codes and request counts are read from what the program prints.
 */
#include "support/LocalAccountService.h"

#include "TestPaths.h"
#include "support/LoopbackValues.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

QStringList arguments(const QString &data_dir, const QStringList &extra_args)
{
    // Port 0 lets the system pick a free port, which start() learns from the announcement.
    return QStringList{"--port", "0", "--data-dir", data_dir} + extra_args;
}

} // namespace

Json LocalAccountService::Reply::json() const
{
    // With exceptions turned off, a bad body gives a discarded value. It is not an object, so
    // code() and msg() fall back to their defaults.
    return Json::parse(body.toStdString(), nullptr, false);
}

int LocalAccountService::Reply::code() const
{
    const Json parsed = json();
    return parsed.is_object() ? parsed.value("code", 0) : 0;
}

std::string LocalAccountService::Reply::msg() const
{
    const Json parsed = json();
    return parsed.is_object() ? parsed.value("msg", std::string()) : std::string();
}

LocalAccountService::LocalAccountService(const QStringList &extra_args)
    : LocalAccountService(QString(), extra_args, process_key_hex())
{}

// An empty data_dir selects the temporary folder. _temporary_data is declared before _process, so
// the folder exists when the arguments are built and is removed only after the process object is
// gone.
LocalAccountService::LocalAccountService(const QString &data_dir, const QStringList &extra_args,
                                         const QByteArray &key_hex)
    : _process(QStringLiteral(TARVELO_DEV_SERVICE),
               arguments(data_dir.isEmpty() ? _temporary_data.path() : data_dir, extra_args)),
      _key_hex(key_hex)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child starts from this process's environment, so a null key has to be removed explicitly
    // or the service would inherit the one set here. An empty key that is not null is still passed
    // on.
    if (_key_hex.isNull())
        env.remove(QStringLiteral("TARVELO_PAYLOAD_KEY"));
    else
        env.insert(QStringLiteral("TARVELO_PAYLOAD_KEY"), QString::fromLatin1(_key_hex));
    _process.set_environment(env);
    _process.start();
}

LocalAccountService::~LocalAccountService()
{
    // The client's variables get their old values back while the process object still exists.
    _overrides.clear();
}

const QByteArray &LocalAccountService::process_key_hex()
{
    // Made on the first call and kept, so each service built with the first constructor gets the
    // same key.
    static const QByteArray key = testenv::random_key_hex();
    return key;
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
    // The wait reports only that the line has come, so the output is matched again to get the
    // address and the CA path.
    const QRegularExpressionMatch match = serving.match(QString::fromUtf8(_process.output()));
    _url = match.captured(1);
    _ca_file = match.captured(2);
    // Set only now, as the port was unknown before; when the wait fails the client's environment
    // stays untouched.
    _overrides.emplace_back("TARVELO_BASE_URL", _url.toUtf8());
    _overrides.emplace_back("TARVELO_QR_SERVICE_URL", _url.toUtf8());
    _overrides.emplace_back("TARVELO_CA_FILE", _ca_file.toUtf8());
    if (!_key_hex.isNull())
        _overrides.emplace_back("TARVELO_PAYLOAD_KEY", _key_hex);
    return true;
}

int LocalAccountService::stop(int signal)
{
    _process.send_signal(signal);
    return finish();
}

int LocalAccountService::finish()
{
    _process.wait_for_end();
    return _process.exit_code();
}

int LocalAccountService::port() const
{
    // Gives -1 until start() has succeeded, as the address is still empty.
    return QUrl(_url).port();
}

LocalAccountService::Reply LocalAccountService::fetch(const QString &ca_file,
                                                      const QStringList &args, int *curl_exit)
{
    // The -w format makes curl add one last line with the status and content type after the body.
    QStringList all = {"-sS", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code} %{content_type}"};
    if (!ca_file.isEmpty())
        all << "--cacert" << ca_file;
    ChildProcess curl(QStringLiteral("curl"), all + args);
    curl.run();
    if (curl_exit)
        *curl_exit = curl.exit_code();
    const QByteArray out = curl.output();
    // The body may hold line breaks of its own, so the cut is at the last one. A trailer "200
    // text/html; charset=utf-8" gives status 200 and content type "text/html;", as it is split at
    // spaces. When no answer came, curl writes 000 and the status is 0.
    const int cut = out.lastIndexOf('\n');
    const QList<QByteArray> trailer = out.mid(cut + 1).split(' ');
    Reply reply;
    reply.status = trailer.value(0).toInt();
    reply.content_type = trailer.value(1);
    reply.body = out.left(cut);
    return reply;
}

LocalAccountService::Reply LocalAccountService::request(const QString &method, const QString &path,
                                                        const QStringList &headers,
                                                        const QByteArray &body) const
{
    QStringList args = {"-X", method};
    for (const QString &header : headers)
        args << "-H" << header;
    // An empty body that is not null is still sent; --data-binary keeps its line breaks, which
    // --data would not do for a file.
    if (!body.isNull())
        args << "--data-binary" << QString::fromUtf8(body);
    args << _url + path;
    return fetch(_ca_file, args);
}

LocalAccountService::Reply LocalAccountService::call(const QString &method, const QString &path,
                                                     const QString &token, const QString &device,
                                                     const Json &body) const
{
    QStringList headers;
    if (!token.isEmpty())
        headers << QStringLiteral("Authorization: Bearer ") + token;
    if (!device.isEmpty())
        headers << QStringLiteral("device: ") + device;
    // Only a JSON null means no body: guest() passes an empty object, which is sent as {}.
    if (body.is_null())
        return request(method, path, headers);
    headers << QStringLiteral("Content-Type: application/json");
    return request(method, path, headers, QByteArray::fromStdString(body.dump()));
}

QString LocalAccountService::guest(const QString &device) const
{
    const Json body = call("POST", "/users/guest", {}, device, Json::object()).json();
    return body.is_object() ? QString::fromStdString(body.value("encrypted_token", std::string()))
                            : QString();
}

// Makes the guest, asks for a code, reads it from the service's output and binds the address with
// it. The guest's token is returned unchanged, and a refused step gives an empty string.
QString LocalAccountService::bound_guest(const QString &device, const QString &email)
{
    const QString token = guest(device);
    const Json send = {{"email", email.toStdString()}, {"code_type", "bound"}};
    if (call("POST", "/code/sendVerifyCode", token, device, send).status != 200)
        return {};
    const Json bind = {{"code", take_code(email).toStdString()},
                       {"email", email.toStdString()},
                       {"code_type", "bound"}};
    return call("POST", "/bound/email", token, device, bind).status == 200 ? token : QString();
}

Json LocalAccountService::me(const QString &token) const
{
    const Json body = call("GET", "/users/me", token).json();
    return body.is_object() ? body.value("data", Json()) : Json();
}

QString LocalAccountService::take_code(const QString &email)
{
    // The address is escaped because its dots would match any character. The line break at the end
    // keeps a line that is only partly read from matching.
    const QRegularExpression line(
        QStringLiteral("code for %1: (\\d{6})\\n").arg(QRegularExpression::escape(email)));
    QString code;
    QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(_process.output()));
    // The last match wins: after 111111 and then 222222 for one address, the result is 222222.
    // Without a match it stays empty.
    while (it.hasNext())
        code = it.next().captured(1);
    return code;
}

int LocalAccountService::pay(const QString &page_url) const
{
    const Reply page = fetch(_ca_file, {page_url});
    // A page that does not load ends the payment here, with the page's own status as the result.
    if (page.status != 200)
        return page.status;
    const QRegularExpressionMatch form =
        QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\""))
            .match(QString::fromUtf8(page.body));
    if (!form.hasMatch())
        return 0;
    const QUrl action = QUrl(page_url).resolved(QUrl(form.captured(1)));
    // An empty form, sent as application/x-www-form-urlencoded.
    return fetch(_ca_file, {"--data", "", action.toString()}).status;
}

int LocalAccountService::logged_requests(const QString &method, const QString &path)
{
    // The service logs one line per request: method, path and status.
    const QByteArray start = (method + QLatin1Char(' ') + path + QLatin1Char(' ')).toUtf8();
    int count = 0;
    for (const QByteArray &line : errors().split('\n')) {
        // The space after the path stops "/users/me" from also counting "/users/menu".
        if (line.startsWith(start))
            ++count;
    }
    return count;
}
