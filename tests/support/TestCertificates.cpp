/*
 * Does all its work in the constructor by running openssl step by step. The CA comes first,
 * because its key signs the server's request; the self-signed pair comes last and has no tie to
 * that CA. The files lie in a temporary folder, so servers and clients can use them only while the
 * object lives.
 */
#include "support/TestCertificates.h"

#include "support/OpensslCli.h"

#include <QFile>

#include <stdexcept>

namespace {

const QString SERVER_NAMES = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

QStringList new_key_args(const QString &key_file)
{
    // RawHttpsCapture parses its key as EC, so a key of another type made here would not load
    // there. -nodes leaves the key unencrypted, so neither openssl nor a server asks for a
    // passphrase.
    return {QStringLiteral("-newkey"),
            QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),
            QStringLiteral("-keyout"),
            key_file};
}

} // namespace

TestCertificates::TestCertificates()
{
    if (!_dir.isValid())
        throw std::runtime_error("cannot create a folder for test certificates");
    const QString req = QStringLiteral("req");
    const QString days = QStringLiteral("2");

    // With -x509 the request is signed by its own key at once. CA:TRUE and keyCertSign are what
    // allow this certificate to vouch for others.
    openssl_cli::run(
        QStringList{req, QStringLiteral("-x509")} + new_key_args(path(QStringLiteral("ca.key"))) +
        QStringList{QStringLiteral("-out"), ca_file(), QStringLiteral("-days"), days,
                    QStringLiteral("-subj"), QStringLiteral("/CN=Tarvelo Test CA"),
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});

    // This step makes only the server's key and a request; the certificate itself comes from the
    // x509 call below.
    const QString request_file = path(QStringLiteral("server.csr"));
    openssl_cli::run(QStringList{req} + new_key_args(server_key_file()) +
                     QStringList{QStringLiteral("-out"), request_file, QStringLiteral("-subj"),
                                 QStringLiteral("/CN=127.0.0.1")});
    // By default x509 -req does not take extensions over from the request, so the names are passed
    // in a file.
    const QString extensions_file = path(QStringLiteral("server.ext"));
    QFile extensions(extensions_file);
    if (!extensions.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the certificate extensions");
    extensions.write(SERVER_NAMES.toUtf8() + "\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the buffered text; openssl reads the file in the next step and could
    // otherwise find it empty.
    extensions.close();
    openssl_cli::run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      request_file, QStringLiteral("-CA"), ca_file(), QStringLiteral("-CAkey"),
                      path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                      QStringLiteral("-out"), server_cert_file(), QStringLiteral("-days"), days,
                      QStringLiteral("-extfile"), extensions_file});

    // It carries the same names as the server's certificate, so a client that turns it down does
    // so for lack of trust and not for a wrong name.
    openssl_cli::run(
        QStringList{req, QStringLiteral("-x509")} + new_key_args(untrusted_key_file()) +
        QStringList{QStringLiteral("-out"), untrusted_cert_file(), QStringLiteral("-days"), days,
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), SERVER_NAMES});
}
