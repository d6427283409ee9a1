// The local account service, driven from outside as the client meets it: over verified HTTPS
// with curl, its codes read from its standard output, its node payload opened with the openssl
// command and its QR images read back with zbarimg.
#include "TestPaths.h"
#include "api/HttpTransport.h"
#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/HttpsTestServer.h"
#include "support/LocalAccountService.h"
#include "support/LoopbackValues.h"
#include "support/OpensslCli.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Path of the service program, set at build time; initTestCase() checks that it exists before
// anything is started.
const QString TOOL = QStringLiteral(TARVELO_DEV_SERVICE);

using HttpReply = LocalAccountService::Reply;

// Runs a program to its end and returns its standard output; stderr is kept apart.
QByteArray run(const QString &program, const QStringList &args, int *exit_code = nullptr)
{
    ChildProcess process(program, args);
    process.run();
    // Callers that judge by the output alone pass no pointer; decrypt_with_openssl needs the code,
    // since a failed decryption may still have written some bytes.
    if (exit_code)
        *exit_code = process.exit_code();
    return process.output();
}

QByteArray json_body(const Json &object)
{
    return QByteArray::fromStdString(object.dump(-1, ' ', true));
}

// A list, not a string, so that headers can be joined with + or left out by passing an empty list.
QStringList bearer(const QString &token)
{
    return {QStringLiteral("Authorization: Bearer ") + token};
}

QStringList device(const QString &id)
{
    return {QStringLiteral("device: ") + id};
}

// The service under test in a data folder of the test's choosing, with the calls these tests
// make as one-liners.
class DevService : public LocalAccountService
{
public:
    // The key defaults to the one of the test process, with which the node tests decrypt;
    // startup_refusesBadSettings passes missing or malformed ones instead.
    explicit DevService(const QString &data_dir, const QStringList &extra_args = {},
                        const QByteArray &key = process_key_hex())
        : LocalAccountService(data_dir, extra_args, key)
    {}

    // Without a token no Authorization header is sent at all. Codes of type "login" are asked for
    // that way, while "bound" codes need the token of the account that is to get the address.
    HttpReply send_code(const QString &email, const QString &type, const QString &token = {}) const
    {
        const Json body = {{"email", email.toStdString()}, {"code_type", type.toStdString()}};
        return request("POST", "/code/sendVerifyCode",
                       token.isEmpty() ? QStringList() : bearer(token), json_body(body));
    }

    // The device travels as a header, not in the body; the service adds it to the account's list
    // when the code is right.
    HttpReply login(const QString &email, const QString &code, const QString &device_id) const
    {
        const Json body = {
            {"code", code.toStdString()}, {"email", email.toStdString()}, {"code_type", "login"}};
        return request("POST", "/users/login/email", device(device_id), json_body(body));
    }

    // No device header here: the token names the account, and the code must have been mailed for
    // that same account.
    HttpReply bind(const QString &token, const QString &email, const QString &code) const
    {
        const Json body = {
            {"code", code.toStdString()}, {"email", email.toStdString()}, {"code_type", "bound"}};
        return request("POST", "/bound/email", bearer(token), json_body(body));
    }

    // Sends a login code and logs in with it; the token, or empty on any refusal.
    QString login_with_mailed_code(const QString &email, const QString &device_id)
    {
        if (send_code(email, "login").status != 200)
            return {};
        // The address must be written as the service mails it, in lower case; unique_email()
        // yields such addresses for the lower-case prefixes used here.
        const HttpReply reply = login(email, take_code(email), device_id);
        // A refusal carries no token, and value() then returns the default instead of throwing,
        // which gives the empty string promised above.
        return QString::fromStdString(reply.json().value("encrypted_token", std::string()));
    }

    // The && keeps the order: the code is looked up after the service has accepted the request for
    // it.
    bool bind_with_mailed_code(const QString &token, const QString &email)
    {
        return send_code(email, "bound", token).status == 200 &&
               bind(token, email, take_code(email)).status == 200;
    }
};

// Most tests share one service, whose accounts and codes outlive a single test. A fresh UUID in
// the address keeps them from meeting; Id128 writes it as 32 digits without braces or hyphens.
QString unique_email(const char *what)
{
    return QStringLiteral("%1-%2@example.test")
        .arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128));
}

// A missing or null timer, as a new guest has, gives an invalid date rather than an error, so
// callers must check isValid() where a date is required.
QDateTime parse_vip_timer(const Json &user)
{
    if (!user.value("vip_timer", Json()).is_string())
        return {};
    return QDateTime::fromString(QString::fromStdString(user["vip_timer"].get<std::string>()),
                                 Qt::ISODate);
}

// The node payload opened with the openssl command: URL-safe Base64 of IV + ciphertext.
QByteArray decrypt_with_openssl(const std::string &payload, const QByteArray &key_hex,
                                const QString &work_dir)
{
    // Aborting on errors turns a payload with a foreign character, such as + or / from the
    // ordinary alphabet, into an empty array instead of skipping the character.
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(payload),
                                                  QByteArray::Base64UrlEncoding |
                                                      QByteArray::AbortOnBase64DecodingErrors);
    // The first 16 bytes are the IV, one AES block. With nothing after them there is no ciphertext
    // to decrypt.
    if (raw.size() <= 16)
        return {};
    QFile cipher_file(work_dir + QStringLiteral("/payload.bin"));
    if (!cipher_file.open(QIODevice::WriteOnly))
        return {};
    // The IV is passed on the command line, so the file holds just what follows it: of 48 decoded
    // bytes, 32 are written.
    cipher_file.write(raw.mid(16));
    // Closing flushes the bytes to disk before the other process reads them.
    cipher_file.close();
    int exit_code = 0;
    const QByteArray plain = run(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
         QStringLiteral("-K"), QString::fromLatin1(key_hex), QStringLiteral("-iv"),
         QString::fromLatin1(raw.left(16).toHex()), QStringLiteral("-in"), cipher_file.fileName()},
        &exit_code);
    // openssl fails when the padding does not fit, as it mostly does under a wrong key, but may
    // already have printed some garbage; that output is dropped.
    return exit_code == 0 ? plain : QByteArray();
}

// A server certificate for `names` (subjectAltName entries) and its key, signed by the CA whose
// files are `ca` and `ca_key`, as anyone holding that key could make one; written into `dir`.
struct IssuedCertificate
{
    // Both members are paths, not contents, and both are empty if the extensions could not be
    // written; the caller checks that the file exists.
    QString cert;
    QString key;
};

// Works in two steps, as a certificate authority would: a new P-256 key with a request for it,
// then a signature by the given CA. The files have fixed names, so a second call with the same
// folder overwrites the first certificate.
IssuedCertificate issue_with(const QString &ca, const QString &ca_key, const QString &names,
                             const QString &dir)
{
    const IssuedCertificate issued{dir + "/leaf.pem", dir + "/leaf-key.pem"};
    const QString request = dir + "/leaf.csr";
    openssl_cli::run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", issued.key, "-out", request, "-subj", "/CN=leaf"});
    QFile extensions(dir + "/leaf.ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return {};
    // The extensions go in through a file at signing time. They make an ordinary server
    // certificate, so that the names are the one thing a client could object to.
    extensions.write("subjectAltName=" + names.toUtf8() +
                     "\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // The serial option lets openssl make a serial number file if the CA has none yet; one day of
    // validity is ample for a test.
    openssl_cli::run({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
                      "-CAcreateserial", "-days", "1", "-out", issued.cert, "-extfile",
                      extensions.fileName()});
    return issued;
}

// What the client's TLS set-up (its CAs, peer verification, the name check) made of the server on
// `port` of 127.0.0.1 as `peer_name`.
struct Handshake
{
    // Starts as refused, so a set-up that fails before the handshake does not count as accepted.
    bool accepted = false;
    QList<QSslError::SslError> errors;
    QString description;
};

// Uses the configuration of the client's own transport, so the verdict is the one that the client
// itself would reach. An absent configuration returns the default, refused and without errors.
Handshake client_handshake(quint16 port, const QString &peer_name)
{
    Handshake result;
    const std::optional<QSslConfiguration> configuration = api::HttpTransport::ssl_configuration();
    if (!configuration)
        return result;
    QSslSocket socket;
    socket.setSslConfiguration(*configuration);
    // Connects to the loopback address but verifies against `peer_name`. This lets a certificate
    // for another site be judged without looking up or reaching that site.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, peer_name);
    // Blocks for up to 20 seconds and returns false for a refusal and for a timeout alike; the
    // errors collected below tell the two apart.
    result.accepted = socket.waitForEncrypted(20000);
    for (const QSslError &error : socket.sslHandshakeErrors()) {
        result.errors << error.error();
        result.description += error.errorString() + QStringLiteral("; ");
    }
    result.description += socket.errorString();
    socket.abort();
    return result;
}

} // namespace

// Most tests use the one service started in initTestCase(). Those that need other options, a fresh
// data folder or a stop of their own start a private one in a separate subfolder.
class DevServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void startup_certificatesAreVerifiedAndReused();
    void startup_caVouchesForLoopbackOnly_data();
    void startup_caVouchesForLoopbackOnly();
    void startup_caWithoutConstraintsIsReplaced();
    void startup_listensOnLoopbackOnly();
    void startup_refusesBadSettings_data();
    void startup_refusesBadSettings();
    void shutdown_onSignal_data();
    void shutdown_onSignal();

    void guest_isANewAccountOnItsDevice();
    void requests_malformedOrUnknown_data();
    void requests_malformedOrUnknown();
    void authenticatedCalls_withoutValidToken_are410_data();
    void authenticatedCalls_withoutValidToken_are410();
    void verifyCode_secondRequestWithinInterval_is429();
    void login_rules();
    void login_wrongGuessesDiscardTheCode();
    void claim_grantsThirtyMinutesOnce();
    void nodes_builtInListDecryptsWithTheKey();
    void nodes_fileListRoundTrips();
    void pay_flow_extendsMembershipOnce();
    void pay_badOrders_data();
    void pay_badOrders();
    void pay_qrOrdersCarryThePageAsQrCode();
    void bind_rules();
    void lift_removesDeviceAndLocksItsLogin();
    void qr_returnsPngOfTheText();
    void qr_badRequests_data();
    void qr_badRequests();

private:
    // Holds the data folders of the services. Declared before _service, so it is destroyed after
    // it and the folder is not removed under a running process.
    std::unique_ptr<QTemporaryDir> _temp;
    // Shared by most tests: no pause between codes, so that flows can mail several.
    std::unique_ptr<DevService> _service;
};

void DevServiceTest::initTestCase()
{
    QVERIFY2(QFile::exists(TOOL), qPrintable(TOOL));
    // Checks the external tools first, so that a missing one is named here instead of causing
    // puzzling failures in later tests.
    for (const char *program : {"curl", "openssl", "zbarimg", "ss"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(), program);
    _temp = std::make_unique<QTemporaryDir>();
    QVERIFY(_temp->isValid());
    // The port and UUID are settings of this run, and nodes_builtInListDecryptsWithTheKey expects
    // to find them in the node links.
    _service = std::make_unique<DevService>(_temp->filePath("shared"),
                                            QStringList{"--code-interval", "0", "--vless-port",
                                                        "23456", "--vless-uuid",
                                                        "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"});
    QVERIFY2(_service->start(), _service->errors().constData());
}

void DevServiceTest::cleanupTestCase()
{
    // Null if initTestCase() failed before making the service. Otherwise an orderly stop after all
    // the requests of the run must still give exit code 0.
    if (_service)
        QCOMPARE(_service->stop(), 0);
}

// Four services run one after the other on the same data folder, each stopped or refused before
// the next begins. They show what is created, what is kept, what is issued again and what is
// refused.
void DevServiceTest::startup_certificatesAreVerifiedAndReused()
{
    const QString dir = _temp->filePath("certs");
    QByteArray ca_pem;
    QByteArray server_pem;
    {
        DevService service(dir);
        QVERIFY(service.start());
        QCOMPARE(service.ca_file(), dir + "/ca.pem");

        // curl checks the chain and the name: the service's CA, for 127.0.0.1 and localhost.
        const HttpReply guest = service.request("POST", "/users/guest", device("Desktop_A"), "{}");
        QCOMPARE(guest.status, 200);
        QVERIFY(!guest.json().value("encrypted_token", std::string()).empty());
        const QString port = QString::number(service.port());
        // The URL says localhost, and that is the name curl checks, while --resolve fixes the
        // address, so the outcome does not hang on the machine's name lookup.
        const HttpReply by_name = LocalAccountService::fetch(
            service.ca_file(), {"--resolve", "localhost:" + port + ":127.0.0.1",
                                "https://localhost:" + port + "/product/"});
        QCOMPARE(by_name.status, 200);
        int curl_exit = 0;
        LocalAccountService::fetch(QString(), {service.url() + "/product/"}, &curl_exit);
        QCOMPARE(curl_exit, 60); // not trusted without the service's CA

        for (const char *key : {"/ca-key.pem", "/server-key.pem"}) {
            // Checked for the keys of both the CA and the server: neither may be readable by the
            // group or by others, nor writable by others.
            const QFile::Permissions perms = QFile::permissions(dir + QLatin1String(key));
            QVERIFY2(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther)), key);
        }
        QFile ca(dir + "/ca.pem");
        QFile server(dir + "/server.pem");
        QVERIFY(ca.open(QIODevice::ReadOnly) && server.open(QIODevice::ReadOnly));
        // Kept beyond this block, to be compared byte for byte with what the later starts leave in
        // the folder.
        ca_pem = ca.readAll();
        server_pem = server.readAll();
        QCOMPARE(service.stop(), 0);
    }
    {
        // Same folder, nothing removed: both certificates must be reused, because a new CA would
        // make clients that trust the old one refuse the service.
        DevService again(dir);
        QVERIFY(again.start());
        QFile ca(dir + "/ca.pem");
        QFile server(dir + "/server.pem");
        QVERIFY(ca.open(QIODevice::ReadOnly) && server.open(QIODevice::ReadOnly));
        QCOMPARE(ca.readAll(), ca_pem);
        QCOMPARE(server.readAll(), server_pem);
        QCOMPARE(again.request("GET", "/product/").status, 200);
        QCOMPARE(again.stop(), 0);
    }
    {
        // A lost server certificate is issued again under the same, already trusted CA.
        QVERIFY(QFile::remove(dir + "/server.pem"));
        DevService reissued(dir);
        QVERIFY(reissued.start());
        QFile ca(dir + "/ca.pem");
        QVERIFY(ca.open(QIODevice::ReadOnly));
        QCOMPARE(ca.readAll(), ca_pem);
        // curl verifies against the unchanged CA, so this success proves that the new server
        // certificate was signed by it.
        QCOMPARE(reissued.request("GET", "/product/").status, 200);
        QCOMPARE(reissued.stop(), 0);
    }
    {
        // Half a CA is never replaced behind the user's back.
        QVERIFY(QFile::remove(dir + "/ca-key.pem"));
        // The CA certificate is still there but its key is not. The start must fail and name the
        // missing file, rather than quietly make a new pair.
        DevService refused(dir);
        QVERIFY(!refused.start());
        QVERIFY(refused.finish() != 0);
        QVERIFY(refused.errors().contains("ca-key.pem"));
    }
}

// The rows pair the names in a certificate with the name a client asks for. Except in the last
// row, a refused row asks for a name that the certificate does carry, so the CA's constraints are
// what is tested and not a mismatch.
void DevServiceTest::startup_caVouchesForLoopbackOnly_data()
{
    QTest::addColumn<QString>("names"); // empty: the service's own certificate
    QTest::addColumn<QString>("peer_name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the service's own, by address") << ""
                                                   << "127.0.0.1" << true;
    QTest::newRow("the service's own, by name") << ""
                                                << "localhost" << true;
    // Made with the CA's key for the names it may vouch for: the key alone is not refused.
    QTest::newRow("loopback names") << "DNS:localhost,IP:127.0.0.1"
                                    << "localhost" << true;
    QTest::newRow("another site") << "DNS:www.example.com"
                                  << "www.example.com" << false;
    QTest::newRow("a subdomain lookalike") << "DNS:localhost.example.com"
                                           << "localhost.example.com" << false;
    QTest::newRow("another address") << "IP:203.0.113.7"
                                     << "203.0.113.7" << false;
    QTest::newRow("another loopback address") << "IP:127.0.0.2"
                                              << "127.0.0.2" << false;
    // One name outside the constraints spoils the whole certificate.
    QTest::newRow("loopback and another site") << "IP:127.0.0.1,DNS:www.example.com"
                                               << "127.0.0.1" << false;
}

// The client trusts the service's CA; a leaked CA key must not let anyone pass for other sites.
void DevServiceTest::startup_caVouchesForLoopbackOnly()
{
    QFETCH(QString, names);
    QFETCH(QString, peer_name);
    QFETCH(bool, accepted);
    // These rows need no forged certificate; the shared service is already running with its own.
    if (names.isEmpty()) {
        const Handshake own = client_handshake(quint16(_service->port()), peer_name);
        QVERIFY2(own.accepted == accepted, qPrintable(own.description));
        return;
    }
    QTemporaryDir work;
    // The data folder of the shared service, whose CA files sign the certificate made for this
    // row.
    const QString data = _temp->filePath("shared");
    const IssuedCertificate leaf =
        issue_with(data + "/ca.pem", data + "/ca-key.pem", names, work.path());
    QVERIFY(QFile::exists(leaf.cert));
    // A separate server presents the certificate on a port of its own, so the running service is
    // not disturbed.
    HttpsTestServer server(leaf.cert, leaf.key);
    const Handshake handshake =
        client_handshake(quint16(QUrl(server.base_url()).port()), peer_name);
    QVERIFY2(handshake.accepted == accepted, qPrintable(handshake.description));
    if (accepted)
        return;
    // Refused for the names alone: the chain is the trusted CA's and the name asked for is in
    // the certificate.
    QVERIFY2(!handshake.errors.isEmpty(), qPrintable(handshake.description));
    // Any of these errors would mean that the certificate was refused for a wrong name or an
    // unknown issuer, and the row would then say nothing about the constraints.
    for (const QSslError::SslError kind :
         {QSslError::HostNameMismatch, QSslError::UnableToGetLocalIssuerCertificate,
          QSslError::SelfSignedCertificateInChain, QSslError::CertificateUntrusted})
        QVERIFY2(!handshake.errors.contains(kind), qPrintable(handshake.description));
}

// A data folder from before the constraints: its CA could vouch for anything and is replaced.
void DevServiceTest::startup_caWithoutConstraintsIsReplaced()
{
    const QString dir = _temp->filePath("old-ca");
    QVERIFY(QDir().mkpath(dir));
    // Builds a valid CA under the file names that the service uses, with no nameConstraints
    // extension; that lack is what the service has to notice.
    openssl_cli::run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", dir + "/ca-key.pem", "-out", dir + "/ca.pem", "-days",
                      "30", "-subj", "/CN=Old CA", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    QFile old_ca(dir + "/ca.pem");
    QVERIFY(old_ca.open(QIODevice::ReadOnly));
    const QByteArray old_pem = old_ca.readAll();
    old_ca.close();

    DevService service(dir);
    QVERIFY2(service.start(), service.errors().constData());
    // The replacement is announced on standard output, so the user learns that the earlier CA is
    // no longer in use.
    QVERIFY(service.output().contains("is replaced"));
    QFile ca(dir + "/ca.pem");
    QVERIFY(ca.open(QIODevice::ReadOnly));
    const QByteArray pem = ca.readAll();
    QVERIFY(pem != old_pem);
    // The certificate is handed to openssl on its standard input; "Permitted" heads the list of
    // names that the constraint allows.
    QVERIFY(
        openssl_cli::run({"x509", "-noout", "-ext", "nameConstraints"}, pem).contains("Permitted"));
    // The new CA is the one its server certificate verifies against.
    QCOMPARE(service.request("GET", "/product/").status, 200);
    QCOMPARE(service.stop(), 0);
}

void DevServiceTest::startup_listensOnLoopbackOnly()
{
    // Asks the system for listening TCP sockets with this local port, numerically and without a
    // header line, instead of trusting what the service says about itself.
    const QByteArray sockets =
        run("ss", {"-Hltn", QStringLiteral("sport = :%1").arg(_service->port())});
    const QList<QByteArray> lines = sockets.trimmed().split('\n');
    // One line means one socket. Splitting empty output also gives one element, an empty one, so
    // the address check below is what catches a service that does not listen.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().contains(QStringLiteral(" 127.0.0.1:%1 ").arg(_service->port()).toLatin1()),
        sockets.constData());
}

// Each row spoils one setting and names a piece of the message that must explain it. Rows whose
// arguments end in --nodes have the content of their file in the third column, and the test adds
// the path.
void DevServiceTest::startup_refusesBadSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<QByteArray>("complaint");

    const QStringList none;
    const QByteArray good = LocalAccountService::process_key_hex();
    QTest::newRow("no key") << none << QByteArray() << QByteArray()
                            << QByteArray("TARVELO_PAYLOAD_KEY");
    // 62 digits are 31 bytes, one byte short of the 32 that an AES-256 key has.
    QTest::newRow("short key") << none << good.left(62) << QByteArray()
                               << QByteArray("64 hexadecimal");
    // Right in length but made of a letter outside 0-9 and a-f, so a check of the length alone
    // would let it through.
    QTest::newRow("non-hex key") << none << QByteArray(64, 'g') << QByteArray()
                                 << QByteArray("64 hexadecimal");
    QTest::newRow("nodes not an array")
        << QStringList{"--nodes"} << good << QByteArray(R"({"id":1})") << QByteArray("JSON array");
    QTest::newRow("node without url")
        << QStringList{"--nodes"} << good << QByteArray(R"([{"id":1,"tag":"JP"}])")
        << QByteArray("\"url\"");
    QTest::newRow("nodes not JSON")
        << QStringList{"--nodes"} << good << QByteArray("[{") << QByteArray("not valid JSON");
    QTest::newRow("bad vless uuid")
        << QStringList{"--vless-uuid", "nope"} << good << QByteArray() << QByteArray("UUID");
    QTest::newRow("unknown option") << QStringList{"--listen-all"} << good << QByteArray()
                                    << QByteArray("unknown option --listen-all");
}

void DevServiceTest::startup_refusesBadSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, nodes);
    QFETCH(QByteArray, complaint);

    // False for an empty list too, so rows without arguments skip the file.
    if (args.endsWith("--nodes")) {
        QFile file(_temp->filePath("bad-nodes.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(nodes);
        file.close();
        args << file.fileName();
    }
    DevService service(_temp->filePath("refused"), args, key);
    QVERIFY(!service.start());
    // The program must end by itself with an error code, not linger after the failed start.
    QVERIFY(service.finish() > 0);
    const QByteArray errors = service.errors();
    QVERIFY2(errors.contains(complaint), errors.constData());
    // The key is never echoed, whatever shape it has.
    if (!key.isEmpty())
        QVERIFY2(!errors.contains(key), errors.constData());
}

// The two usual ways to end it: Ctrl+C in a terminal, and a plain kill or a service manager.
void DevServiceTest::shutdown_onSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void DevServiceTest::shutdown_onSignal()
{
    QFETCH(int, signal);
    DevService service(_temp->filePath("signals"));
    QVERIFY(service.start());
    // Copied while the service runs, as it is needed after the stop to show that the port is free.
    const QString url = service.url();
    QCOMPARE(service.request("GET", "/product/").status, 200);
    QCOMPARE(service.stop(signal), 0);
    // The closing line must be the last output, which shows that the signal led through the normal
    // way out and did not cut the process short.
    QVERIFY(service.output().endsWith("stopped\n"));
    int curl_exit = 0;
    LocalAccountService::fetch(service.ca_file(), {url + "/product/"}, &curl_exit);
    QCOMPARE(curl_exit, 7); // nothing listens any more
}

void DevServiceTest::guest_isANewAccountOnItsDevice()
{
    // The same device asks twice and gets two accounts: tokens and uuids differ, because a guest
    // login does not look for an earlier account of the device.
    const QString first = _service->guest("Desktop_111111111111");
    const QString second = _service->guest("Desktop_111111111111");
    QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);

    const Json user = _service->me(first);
    // Maps each field to its JSON type name. The address, the phone and the timer must be present
    // and null for a guest, not left out.
    const Json expected_types = {
        {"uuid", "string"},        {"username", "string"},        {"email", "null"},
        {"phone", "null"},         {"vip_timer", "null"},         {"is_bind", "boolean"},
        {"login_device", "array"}, {"register_device", "string"}, {"already_free_vip", "boolean"}};
    for (auto it = expected_types.begin(); it != expected_types.end(); ++it) {
        // Comes before the lookup below, since reading a missing key from a constant Json object
        // is undefined behaviour.
        QVERIFY2(user.contains(it.key()), it.key().c_str());
        QCOMPARE(QString(user[it.key()].type_name()), QString::fromStdString(it.value()));
    }
    QCOMPARE(user["login_device"], Json::array({"Desktop_111111111111"}));
    QCOMPARE(user["register_device"], Json("Desktop_111111111111"));
    QCOMPARE(user["is_bind"], Json(false));
    QCOMPARE(user["already_free_vip"], Json(false));
    QVERIFY(user["uuid"] != _service->me(second)["uuid"]);

    const HttpReply no_device = _service->request("POST", "/users/guest", {}, "{}");
    QCOMPARE(no_device.status, 400);
    // The same number stands in the HTTP status and in the body's code field; the client may read
    // either.
    QCOMPARE(no_device.code(), 400);
}

// Each row has one fault, and the number is expected both as the HTTP status and as the code in
// the body.
void DevServiceTest::requests_malformedOrUnknown_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    QTest::newRow("unknown path") << "GET"
                                  << "/users/everyone" << QByteArray() << 404;
    QTest::newRow("body not JSON") << "POST"
                                   << "/users/login/email" << QByteArray("{oops") << 400;
    QTest::newRow("body an array") << "POST"
                                   << "/code/sendVerifyCode" << QByteArray("[]") << 400;
    QTest::newRow("address without @")
        << "POST"
        << "/code/sendVerifyCode" << QByteArray(R"({"email":"nobody","code_type":"login"})") << 400;
    // 70,000 letters alone exceed the limit of 65,536 bytes, though the body is well-formed JSON
    // with an @ in the address.
    QTest::newRow("body over 64 KiB")
        << "POST"
        << "/code/sendVerifyCode"
        << R"({"code_type":"login","email":")" + QByteArray(70000, 'a') + R"(@b.c"})" << 400;
    QTest::newRow("unknown code type")
        << "POST"
        << "/code/sendVerifyCode" << QByteArray(R"({"email":"a@b.c","code_type":"reset"})") << 400;
}

void DevServiceTest::requests_malformedOrUnknown()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, code);

    // A device header goes along with each row, so a refusal cannot come from a missing device.
    const HttpReply reply = _service->request(method, path, device("Desktop_M"), body);
    QCOMPARE(reply.status, code);
    QCOMPARE(reply.code(), code);
    // Refusals must also carry a text that can be shown to the user.
    QVERIFY(!reply.msg().empty());
}

void DevServiceTest::authenticatedCalls_withoutValidToken_are410_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("token");

    // The bodies are well-formed, so the missing or unknown token is the sole ground for refusal.
    const QByteArray email_body = R"({"code":"123456","email":"x@y.z","code_type":"bound"})";
    const struct
    {
        const char *method;
        const char *path;
        QByteArray body;
    } calls[] = {
        {"GET", "/users/me", {}},
        {"PATCH", "/users/claimVip", {}},
        {"GET", "/nodes/", {}},
        {"POST", "/pays/", R"({"money":"30.00","label":"month","pay_type":"wxpay"})"},
        {"GET", "/pays/query?trade_no=TV1", {}},
        {"POST", "/bound/email", email_body},
        {"POST", "/code/sendVerifyCode", R"({"email":"x@y.z","code_type":"bound"})"},
        {"POST", "/bound/lift", R"({"device":"Desktop_B"})"},
    };
    // Eight calls with two kinds of token make sixteen rows, each named after its method, path and
    // kind of token.
    for (const auto &call : calls) {
        for (const char *token : {"", "0123456789abcdef"}) {
            QTest::addRow("%s %s %s", call.method, call.path, *token ? "unknown token" : "no token")
                << QString(call.method) << QString(call.path) << call.body << QByteArray(token);
        }
    }
}

void DevServiceTest::authenticatedCalls_withoutValidToken_are410()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, token);

    // For an empty token the header is left out entirely, rather than sent as "Bearer" with
    // nothing behind it.
    const QStringList headers =
        token.isEmpty() ? device("Desktop_X") : device("Desktop_X") + bearer(token);
    const HttpReply reply = _service->request(method, path, headers, body);
    // 410 is expected in both places and for both kinds of token, so a login that is missing and
    // one that is unknown look the same to the client.
    QCOMPARE(reply.code(), 410);
    QCOMPARE(reply.status, 410);
}

void DevServiceTest::verifyCode_secondRequestWithinInterval_is429()
{
    DevService service(_temp->filePath("interval")); // the default pause of 60 s
    QVERIFY(service.start());

    QCOMPARE(service.send_code("Pause@Example.test", "login").status, 200);
    // Asked for with capitals and found in lower case: the service evens out the letters before it
    // stores and mails.
    const QString code = service.take_code("pause@example.test");
    QVERIFY(!code.isEmpty());

    // Written differently from the first request, yet still the same address to the service, so
    // the pause applies to it.
    const HttpReply again = service.send_code("pause@example.test", "login");
    QCOMPARE(again.status, 429);
    QCOMPARE(again.code(), 429);
    QVERIFY(!again.msg().empty());
    QCOMPARE(service.take_code("pause@example.test"), code); // no new code was mailed

    // The pause counts per address; a different one gets its code at once.
    QCOMPARE(service.send_code("other@example.test", "login").status, 200);
}

// Follows one account through its logins. The device that registered it counts as the first of
// five, and the steps build on each other, so their order matters.
void DevServiceTest::login_rules()
{
    const QString email = unique_email("login");
    const QString owner = _service->guest("Desktop_R00000000000");
    QVERIFY(_service->bind_with_mailed_code(owner, email));

    QCOMPARE(_service->send_code(email, "login").status, 200);
    const QString code = _service->take_code(email);
    // The wrong code must differ from the real one, which is random: 000000 is used unless that
    // happens to be the code, then 111111.
    QCOMPARE(_service->login(email, code == "000000" ? "111111" : "000000", "Desktop_D1").code(),
             404);
    // The right code without a device is refused as a bad request and is not used up, as the
    // successful login after it shows.
    QCOMPARE(_service->login(email, code, "").code(), 400);
    const HttpReply first = _service->login(email, code, "Desktop_D1");
    QCOMPARE(first.code(), 200);
    const QString token =
        QString::fromStdString(first.json()["encrypted_token"].get<std::string>());
    // New devices are added at the end, after the registering one.
    QCOMPARE(_service->me(token)["login_device"],
             Json::array({"Desktop_R00000000000", "Desktop_D1"}));
    QCOMPARE(_service->login(email, code, "Desktop_D2").code(), 404); // a code works once

    // Unknown account: the right code, but nobody to log in to.
    const QString stranger = unique_email("stranger");
    QCOMPARE(_service->send_code(stranger, "login").status, 200);
    QCOMPARE(_service->login(stranger, _service->take_code(stranger), "Desktop_D1").code(), 410);

    // With the registering device and Desktop_D1 these three fill the list: 2 + 3 = 5.
    for (const char *id : {"Desktop_D2", "Desktop_D3", "Desktop_D4"})
        QVERIFY(!_service->login_with_mailed_code(email, id).isEmpty());
    // Read with the owner's token, which shows that all these logins belong to one account.
    QCOMPARE(_service->me(owner)["login_device"].size(), size_t(5));

    QCOMPARE(_service->send_code(email, "login").status, 200);
    const QString sixth = _service->take_code(email);
    const HttpReply full = _service->login(email, sixth, "Desktop_D5");
    // A sixth device is refused with 401, not with the 404 of a wrong code, so the client can tell
    // a full account from a mistyped code.
    QCOMPARE(full.code(), 401);
    QCOMPARE(full.status, 401);
    // A device that is already logged in may log in again; the refused code still works.
    QCOMPARE(_service->login(email, sixth, "Desktop_D3").code(), 200);
    QCOMPARE(_service->me(owner)["login_device"].size(), size_t(5));
}

void DevServiceTest::login_wrongGuessesDiscardTheCode()
{
    const QString email = unique_email("guess");
    const QString owner = _service->guest("Desktop_G");
    QVERIFY(_service->bind_with_mailed_code(owner, email));
    QCOMPARE(_service->send_code(email, "login").status, 200);
    const QString code = _service->take_code(email);
    // Must not be the real code by chance, or one of the five guesses would succeed.
    const QString wrong = code == "999999" ? "888888" : "999999";
    for (int i = 0; i < 5; ++i)
        QCOMPARE(_service->login(email, wrong, "Desktop_G2").code(), 404);
    // After five misses even the right code is refused, with the same 404, so the answer does not
    // reveal that the code was right.
    QCOMPARE(_service->login(email, code, "Desktop_G2").code(), 404);
}

void DevServiceTest::claim_grantsThirtyMinutesOnce()
{
    const QString token = _service->guest("Desktop_C");
    // Sent like the client sends it: a PATCH without body or Content-Length.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The times taken before and after the call bracket the moment at which the service reckons
    // the expiry.
    const HttpReply claim = _service->request("PATCH", "/users/claimVip", bearer(token));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(claim.code(), 200);

    const Json user = _service->me(token);
    QCOMPARE(user["already_free_vip"], Json(true));
    const QDateTime expiry = parse_vip_timer(user);
    QVERIFY(expiry.isValid());
    QCOMPARE(expiry.timeSpec(), Qt::UTC);
    // Thirty minutes are 1800 seconds, and one second either way allows for a timer cut to whole
    // seconds: a claim at 12:00:00.7 may be stored as 12:30:00, which is 0.7 seconds less than the
    // full span.
    QVERIFY(expiry >= before.addSecs(30 * 60 - 1) && expiry <= after.addSecs(30 * 60 + 1));

    const HttpReply again = _service->request("PATCH", "/users/claimVip", bearer(token));
    QVERIFY(again.code() != 200);
    QVERIFY(!again.msg().empty());
    // The second claim is refused and must not have moved the expiry either.
    QCOMPARE(parse_vip_timer(_service->me(token)), expiry);
}

void DevServiceTest::nodes_builtInListDecryptsWithTheKey()
{
    const QString token = _service->guest("Desktop_N");
    const HttpReply first = _service->request("GET", "/nodes/", bearer(token));
    const HttpReply second = _service->request("GET", "/nodes/", bearer(token));
    QCOMPARE(first.code(), 200);
    const std::string payload = first.json()["data"].get<std::string>();
    // The URL-safe alphabet has - and _ in place of + and /; the decoder of the test is set to the
    // same one.
    QVERIFY(payload.find_first_of("+/") == std::string::npos);
    QVERIFY(payload != second.json()["data"].get<std::string>()); // a fresh IV every time

    const QByteArray plain =
        decrypt_with_openssl(payload, LocalAccountService::process_key_hex(), _temp->path());
    // Parsing without exceptions gives a discarded value for bad input, which is not an array, so
    // the check below fails and prints the decrypted text.
    const Json nodes = Json::parse(plain.toStdString(), nullptr, false);
    QVERIFY2(nodes.is_array() && nodes.size() >= 3, plain.constData());
    // A set drops duplicates, so comparing its size with the list's shows that the ids are
    // distinct.
    QSet<int> ids;
    for (const Json &node : nodes) {
        ids.insert(node["id"].get<int>());
        QVERIFY(!node["tag"].get<std::string>().empty());
        const QString url = QString::fromStdString(node["url"].get<std::string>());
        QVERIFY2(url.startsWith("vless://0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b@127.0.0.1:23456?"),
                 qPrintable(url));
        QVERIFY(url.contains("security=none") && url.contains("type=tcp"));
    }
    QCOMPARE(ids.size(), int(nodes.size()));

    // Compared with the true text rather than with an empty result, because about one wrong key in
    // 256 yields padding that looks valid and garbage behind it.
    QVERIFY(decrypt_with_openssl(payload, testenv::random_key_hex(), _temp->path()) != plain);
}

void DevServiceTest::nodes_fileListRoundTrips()
{
    // Has a field that the service does not need, raw Chinese text and percent-escapes in the
    // link, so that anything dropped or re-encoded on the way is noticed.
    const QByteArray text =
        R"([{"id":7,"url":"vless://u@198.51.100.7:443?security=tls#%E6%97%A5%E6%9C%AC","tag":"JP","note":"东京"}])";
    QFile file(_temp->filePath("nodes.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closed before the service starts, as that reads the file in another process.
    file.close();

    DevService service(_temp->filePath("nodes"), {"--nodes", file.fileName()});
    QVERIFY(service.start());
    const HttpReply reply = service.request("GET", "/nodes/", bearer(service.guest("Desktop_F")));
    const QByteArray plain =
        decrypt_with_openssl(reply.json()["data"].get<std::string>(),
                             LocalAccountService::process_key_hex(), _temp->path());
    // Compared as parsed JSON: the spacing and the order of keys may change, the values and the
    // extra field may not.
    QCOMPARE(Json::parse(plain.toStdString()), Json::parse(text.toStdString()));
}

// Follows an order from the plans through creation, page and payment to the membership, and checks
// at the end that a repeated payment and a stranger's query have no effect.
void DevServiceTest::pay_flow_extendsMembershipOnce()
{
    const HttpReply products = _service->request("GET", "/product/");
    QCOMPARE(products.code(), 200);
    const Json plans = products.json()["data"];
    QVERIFY(plans.is_array() && plans.size() >= 2);
    bool has_quarter = false;
    for (const Json &plan : plans) {
        QVERIFY(plan["label"].is_string() && plan["value"].is_string());
        QVERIFY(plan["price"].is_number() && plan["average"].is_number());
        has_quarter = has_quarter || plan["label"] == "quarter";
    }
    QVERIFY(has_quarter);

    const QString token = _service->guest("Desktop_P");
    // The amount is sent as text and has to fit the plan; pay_badOrders shows that a smaller one
    // is refused.
    const Json request = {{"money", "30.00"}, {"label", "month"}, {"pay_type", "alipay"}};
    const HttpReply created =
        _service->request("POST", "/pays/", bearer(token), json_body(request));
    QCOMPARE(created.code(), 200);
    const Json order = created.json()["data"];
    const QString trade_no = QString::fromStdString(order["trade_no"].get<std::string>());
    QVERIFY(!trade_no.isEmpty());
    const QString page = QString::fromStdString(order["payurl"].get<std::string>());
    // The page address is built from the service's own address and the trade number, so knowing
    // the order is enough to open it.
    QCOMPARE(page, _service->url() + "/pay/" + trade_no);
    QCOMPARE(order["urlscheme"], Json(""));
    QCOMPARE(order["qrcode"], Json(""));

    const QString query = "/pays/query?trade_no=" + trade_no;
    const HttpReply unpaid = _service->request("GET", query, bearer(token));
    // An order that exists but is unpaid answers with a code other than 200 and a message; the
    // client can repeat the query until it gets 200.
    QVERIFY(unpaid.code() != 200);
    QVERIFY(!unpaid.msg().empty());

    // Fetched without a token, since the page is opened by a browser that does not know the login.
    const HttpReply shown = LocalAccountService::fetch(_service->ca_file(), {page});
    QCOMPARE(shown.status, 200);
    QVERIFY(shown.body.contains("<form method=\"post\""));
    QVERIFY(shown.body.contains("30.00"));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const HttpReply paid = LocalAccountService::fetch(_service->ca_file(), {"-X", "POST", page});
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // A redirect that turns the POST into a GET, so reloading the page afterwards does not send
    // the payment again.
    QCOMPARE(paid.status, 303);
    QCOMPARE(_service->request("GET", query, bearer(token)).code(), 200);
    QVERIFY(LocalAccountService::fetch(_service->ca_file(), {page}).body.contains("已支付"));

    const QDateTime expiry = parse_vip_timer(_service->me(token));
    // A month counts as 30 days, again with one second of tolerance on either side for rounding.
    QVERIFY(expiry >= before.addDays(30).addSecs(-1) && expiry <= after.addDays(30).addSecs(1));
    LocalAccountService::fetch(_service->ca_file(), {"-X", "POST", page});
    QCOMPARE(parse_vip_timer(_service->me(token)), expiry); // paid once, counted once

    // Another account learns nothing about the order.
    const QString other = _service->guest("Desktop_P2");
    QCOMPARE(_service->request("GET", query, bearer(other)).code(), 404);
}

void DevServiceTest::pay_badOrders_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("money below the price")
        << QByteArray(R"({"money":"0.01","label":"month","pay_type":"wxpay"})");
    QTest::newRow("money not a number")
        << QByteArray(R"({"money":"thirty","label":"month","pay_type":"wxpay"})");
    QTest::newRow("unknown plan") << QByteArray(
        R"({"money":"30.00","label":"decade","pay_type":"wxpay"})");
    QTest::newRow("unknown method")
        << QByteArray(R"({"money":"30.00","label":"month","pay_type":"cash"})");
}

// Each row orders from a new guest account, so the rows do not influence each other.
void DevServiceTest::pay_badOrders()
{
    QFETCH(QByteArray, body);
    const HttpReply reply =
        _service->request("POST", "/pays/", bearer(_service->guest("Desktop_B")), body);
    QCOMPARE(reply.code(), 400);
    QVERIFY(!reply.msg().empty());
}

// With --pay-qr the page address moves from the payurl field to the qrcode field; the client is
// expected to draw it as a code instead of opening it.
void DevServiceTest::pay_qrOrdersCarryThePageAsQrCode()
{
    DevService service(_temp->filePath("qr-orders"), {"--pay-qr"});
    QVERIFY(service.start());
    const Json request = {{"money", "9.90"}, {"label", "week"}, {"pay_type", "wxpay"}};
    const Json order =
        service.request("POST", "/pays/", bearer(service.guest("Desktop_Q")), json_body(request))
            .json()["data"];
    QCOMPARE(order["payurl"], Json(""));
    QCOMPARE(QString::fromStdString(order["qrcode"].get<std::string>()),
             service.url() + "/pay/" +
                 QString::fromStdString(order["trade_no"].get<std::string>()));
}

void DevServiceTest::bind_rules()
{
    const QString email = unique_email("bind");
    const QString first = _service->guest("Desktop_B1");
    const QString second = _service->guest("Desktop_B2");

    QCOMPARE(_service->send_code(email, "bound", first).status, 200);
    const QString code = _service->take_code(email);
    // A code belongs to the account that asked for it. The failed attempts here and below do not
    // use it up, as the successful bind after them shows.
    QCOMPARE(_service->bind(second, email, code).code(), 404); // mailed for another account
    QCOMPARE(_service->bind(first, email, code == "000000" ? "111111" : "000000").code(), 404);
    QCOMPARE(_service->bind(first, email, code).code(), 200);
    const Json user = _service->me(first);
    QCOMPARE(user["email"], Json(email.toStdString()));
    QCOMPARE(user["is_bind"], Json(true));

    // The same address in other letters is the same address.
    const QString shouted = email.toUpper();
    // Sending the code still succeeds for an address that is taken; the conflict is reported when
    // the code is used.
    QCOMPARE(_service->send_code(shouted, "bound", second).status, 200);
    // The code is looked up under the lower-case address, although it was asked for in capitals.
    const HttpReply taken = _service->bind(second, shouted, _service->take_code(email));
    QCOMPARE(taken.code(), 409);
    QCOMPARE(taken.status, 409);
    // The refused bind must leave the second account unbound.
    QCOMPARE(_service->me(second)["is_bind"], Json(false));
}

// Three logins of one account take part: the registering device, one that gets removed and one
// that stays. The refused attempts come first, so that the list is still complete when the real
// removal is checked.
void DevServiceTest::lift_removesDeviceAndLocksItsLogin()
{
    const QString email = unique_email("lift");
    const QString owner = _service->guest("Desktop_L0");
    QVERIFY(_service->bind_with_mailed_code(owner, email));
    const QString kicked = _service->login_with_mailed_code(email, "Desktop_L1");
    const QString other = _service->login_with_mailed_code(email, "Desktop_L2");
    QVERIFY(!kicked.isEmpty() && !other.isEmpty());

    // Returns the code from the body, so that each rule below fits on one line.
    const auto lift = [this](const QString &token, const char *id) {
        const Json body = {{"device", id}};
        return _service->request("POST", "/bound/lift", bearer(token), json_body(body)).code();
    };
    // Desktop_L2 has a valid login of the same account, so the refusal is about its role and not
    // about its token.
    QCOMPARE(lift(other, "Desktop_L1"), 403); // only the registering device manages devices
    QCOMPARE(lift(owner, "Desktop_L0"), 400); // not itself
    QCOMPARE(lift(owner, "Desktop_NONE"), 404);
    QCOMPARE(lift(owner, "Desktop_L1"), 200);

    QCOMPARE(_service->me(owner)["login_device"], Json::array({"Desktop_L0", "Desktop_L2"}));
    // The lifted login still sees its profile, and so learns that it was logged out...
    QCOMPARE(_service->me(kicked)["login_device"], Json::array({"Desktop_L0", "Desktop_L2"}));
    // ...but can use nothing else.
    QCOMPARE(_service->request("GET", "/nodes/", bearer(kicked)).code(), 410);
    QCOMPARE(_service->request("PATCH", "/users/claimVip", bearer(kicked)).code(), 410);
    // The remaining device keeps its access; removing one login does not touch the others.
    QCOMPARE(_service->request("GET", "/nodes/", bearer(other)).code(), 200);

    // Logging in again on the lifted device gives a new, working login.
    const QString back = _service->login_with_mailed_code(email, "Desktop_L1");
    QCOMPARE(_service->request("GET", "/nodes/", bearer(back)).code(), 200);
    // The device is back, but under a new token: the old one stays locked even though its device
    // is on the list again.
    QCOMPARE(_service->request("GET", "/nodes/", bearer(kicked)).code(), 410);
}

void DevServiceTest::qr_returnsPngOfTheText()
{
    // Holds ?, & and = as well as a blank and Chinese characters, which must arrive as content and
    // not be taken for parts of the request.
    const QString text = "https://pay.example.test/qr?order=TV123&amount=30.00&memo=塔维洛 会员";
    // The percent-encoding keeps / as it is and escapes the & and = of the text, which would
    // otherwise end the data parameter early.
    const QString path = "/v1/create-qr-code/?size=240x240&data=" +
                         QString::fromLatin1(QUrl::toPercentEncoding(text, "/"));
    const HttpReply reply = _service->request("GET", path);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.content_type, QByteArray("image/png"));
    // The eight bytes with which each PNG file begins; the content type alone would not prove the
    // format.
    QVERIFY(reply.body.startsWith("\x89PNG\r\n\x1a\n"));

    const QImage image = QImage::fromData(reply.body, "PNG");
    QCOMPARE(image.size(), QSize(240, 240));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white)); // the quiet zone

    QFile file(_temp->filePath("qr.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reply.body);
    file.close();
    // Raw output has no prefix with the kind of code, and the binary setting passes the bytes on
    // unconverted, so the result can be compared with the text exactly.
    const QByteArray decoded = run("zbarimg", {"--quiet", "--raw", "-Sbinary", file.fileName()});
    QCOMPARE(QString::fromUtf8(decoded), text);
}

void DevServiceTest::qr_badRequests_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("no data") << "size=240x240";
    QTest::newRow("empty data") << "size=240x240&data=";
    QTest::newRow("size without x") << "size=240&data=a";
    QTest::newRow("size zero") << "size=0x240&data=a";
    QTest::newRow("size huge") << "size=99999x99999&data=a";
    // The smallest QR code is 21 modules wide, so 20 pixels cannot give each module even one.
    QTest::newRow("too small for the code") << "size=20x20&data=hello";
    // Lower-case letters need the byte mode, which holds at most 2953 bytes, so 4000 do not fit in
    // any code.
    QTest::newRow("too long for a QR code") << "size=240x240&data=" + QString(4000, 'z');
}

void DevServiceTest::qr_badRequests()
{
    QFETCH(QString, query);
    QCOMPARE(_service->request("GET", "/v1/create-qr-code/?" + query).status, 400);
}

// Runs without a GUI application: the one image here is a QImage, which needs no screen, so the
// tests can run without a display.
QTEST_GUILESS_MAIN(DevServiceTest)
#include "test_devservice.moc"
