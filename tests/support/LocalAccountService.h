#pragma once

#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/EnvOverride.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// One tarvelo-dev-service on a free loopback port with a data folder and a payload key of its
// own. Once started, the client's service addresses, CA file and payload key point at it until
// the object is destroyed.
class LocalAccountService
{
public:
    struct Answer
    {
        int status = 0;
        Json body; // discarded when the answer was not JSON
    };

    explicit LocalAccountService(const QStringList &extra_args = {});
    ~LocalAccountService();

    LocalAccountService(const LocalAccountService &) = delete;
    LocalAccountService &operator=(const LocalAccountService &) = delete;

    // Waits for the announced address and points the client at it; false if the program ended
    // first.
    bool start();

    QString url() const { return _url; }
    QString ca_file() const { return _ca_file; }

    // One call made from outside the client (another device, say) with curl over verified TLS.
    Answer call(const QString &method, const QString &path, const QString &token = {},
                const QString &device = {}, const Json &body = Json()) const;
    // A new guest account for `device`; its token, empty on failure.
    QString guest(const QString &device) const;
    // The user object as the service holds it for `token`.
    Json me(const QString &token) const;
    // The last code the service "mailed" to `email`.
    QString take_code(const QString &email);
    // What a user does on the payment page: press its button. Returns the HTTP status.
    int pay(const QString &page_url) const;

private:
    QTemporaryDir _data;
    ChildProcess _process;
    QByteArray _key_hex;
    QString _url;
    QString _ca_file;
    std::vector<EnvOverride> _guards;
};
