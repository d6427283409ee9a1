#pragma once

#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/EnvOverride.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <vector>

// One tarvelo-dev-service, the separate program it is, on a free loopback port with a data
// folder and a payload key of its own. Once started, the client's service addresses, CA file
// and payload key point at it until the object is destroyed; it is killed then if it still runs.
class LocalAccountService
{
public:
    // An answer as curl received it.
    struct Reply
    {
        int status = 0;
        QByteArray content_type;
        QByteArray body;

        Json json() const; // discarded when the body is not JSON
        int code() const;  // the envelope's "code", 0 without one
        std::string msg() const;
    };

    // In a temporary data folder, with the key every service of this process shares.
    explicit LocalAccountService(const QStringList &extra_args = {});
    // In `data_dir`, which may outlive it, with `key_hex` as its payload key; a null key leaves
    // the service without one.
    LocalAccountService(const QString &data_dir, const QStringList &extra_args,
                        const QByteArray &key_hex);
    ~LocalAccountService();

    LocalAccountService(const LocalAccountService &) = delete;
    LocalAccountService &operator=(const LocalAccountService &) = delete;

    // The payload key of the first constructor: the client reads its key once per process.
    static const QByteArray &process_key_hex();

    // Waits for the announced address and points the client at it; false if the program ended
    // first.
    bool start();
    // Ends it with `signal`; its exit code, -1 when it did not exit normally.
    int stop(int signal = SIGTERM);
    // Waits for its end; its exit code, -1 when it did not exit normally.
    int finish();

    QString url() const { return _url; }
    int port() const;
    // The CA file it announced.
    QString ca_file() const { return _ca_file; }
    // What it printed so far: standard output and standard error.
    QByteArray output() { return _process.output(); }
    QByteArray errors() { return _process.errors(); }

    // curl with `args`, verifying TLS against `ca_file` (none: the system's CAs only), never
    // through a proxy; `curl_exit` receives curl's exit code.
    static Reply fetch(const QString &ca_file, const QStringList &args, int *curl_exit = nullptr);
    // One request made from outside the client (another device, say): `headers` as
    // "Name: value", `body` sent as it is unless null.
    Reply request(const QString &method, const QString &path, const QStringList &headers = {},
                  const QByteArray &body = {}) const;
    // A request as the client makes it: bearer `token` and `device` headers where given, and
    // `body` as JSON unless null.
    Reply call(const QString &method, const QString &path, const QString &token = {},
               const QString &device = {}, const Json &body = Json()) const;
    // A new guest account for `device`; its token, empty on failure.
    QString guest(const QString &device) const;
    // A new guest account for `device` that has bound `email`, so that the address can log in;
    // its token, empty on failure.
    QString bound_guest(const QString &device, const QString &email);
    // The user object as the service holds it for `token`.
    Json me(const QString &token) const;
    // The last code the service "mailed" to `email`. The service prints it before it answers
    // the request that asked for it, so it is there once that request has returned.
    QString take_code(const QString &email);
    // What a user does on the payment page, as the browser does it: the page is loaded and its
    // form sent. Returns the HTTP status of the form's answer (0: the page had no form).
    int pay(const QString &page_url) const;
    // How many requests for `method` and `path` (without the query) the service has logged.
    int logged_requests(const QString &method, const QString &path);

private:
    QTemporaryDir _temporary_data;
    ChildProcess _process;
    QByteArray _key_hex;
    QString _url;
    QString _ca_file;
    std::vector<EnvOverride> _overrides;
};
