#pragma once

#include <QString>
#include <QTemporaryDir>

// Certificates for local HTTPS servers, made with the openssl command in a temporary folder:
// a test CA, a server certificate for 127.0.0.1 and localhost signed by it, and a self-signed
// server certificate for the same names that no CA vouches for.
class TestCertificates
{
public:
    TestCertificates();

    QString ca_file() const { return path(QStringLiteral("ca.pem")); }
    QString server_cert_file() const { return path(QStringLiteral("server.pem")); }
    QString server_key_file() const { return path(QStringLiteral("server.key")); }
    QString untrusted_cert_file() const { return path(QStringLiteral("untrusted.pem")); }
    QString untrusted_key_file() const { return path(QStringLiteral("untrusted.key")); }

private:
    QString path(const QString &name) const { return _dir.filePath(name); }

    QTemporaryDir _dir;
};
