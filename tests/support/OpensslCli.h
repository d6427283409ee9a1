#pragma once

#include <QByteArray>
#include <QStringList>

// The `openssl` command line tool, an implementation independent of the client's own code:
// tests use it to make cipher vectors and certificates.
namespace openssl_cli {

// Runs `openssl args...` with `input` on its standard input and returns its standard output;
// throws std::runtime_error, which fails the running test, when the tool reports an error.
QByteArray run(const QStringList &args, const QByteArray &input = {});

// IV followed by the AES-256-CBC ciphertext (PKCS#7 padding) of `plain`.
QByteArray encrypt_aes_256_cbc(const QByteArray &plain, const QByteArray &key_hex,
                               const QByteArray &iv_hex);

// The node-list wire form: URL-safe Base64 of IV + ciphertext, as `openssl base64` wrote it,
// unwrapped and with the URL-safe alphabet.
QByteArray encrypt_payload(const QByteArray &plain, const QByteArray &key_hex,
                           const QByteArray &iv_hex);

} // namespace openssl_cli
