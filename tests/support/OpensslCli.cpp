/*
 * Runs the openssl program as a child process and turns its failures into exceptions. The
 * encryption helpers build on run(): encrypt_payload() takes the bytes from encrypt_aes_256_cbc()
 * and encodes them as text.
 */
#include "support/OpensslCli.h"

#include "support/ChildProcess.h"

#include <stdexcept>

namespace openssl_cli {

QByteArray run(const QStringList &args, const QByteArray &input)
{
    ChildProcess openssl(QStringLiteral("openssl"), args);
    if (!openssl.run(-1, input))
        throw std::runtime_error("cannot start openssl");
    if (openssl.exit_code() != 0) {
        throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + openssl.errors().toStdString());
    }
    return openssl.output();
}

QByteArray encrypt_aes_256_cbc(const QByteArray &plain, const QByteArray &key_hex,
                               const QByteArray &iv_hex)
{
    const QByteArray ciphertext =
        run({QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
             QString::fromLatin1(key_hex), QStringLiteral("-iv"), QString::fromLatin1(iv_hex)},
            plain);
    // With an explicit key and IV, the tool outputs ciphertext alone, so the IV goes in front as
    // raw bytes: a 5-byte text gives 16 + 16 = 32 bytes.
    return QByteArray::fromHex(iv_hex) + ciphertext;
}

QByteArray encrypt_payload(const QByteArray &plain, const QByteArray &key_hex,
                           const QByteArray &iv_hex)
{
    const QByteArray raw = encrypt_aes_256_cbc(plain, key_hex, iv_hex);
    QByteArray encoded = run({QStringLiteral("base64"), QStringLiteral("-A")}, raw).trimmed();
    // Padding stays: 32 raw bytes become 44 characters, the last one "=".
    encoded.replace('+', '-').replace('/', '_');
    return encoded;
}

} // namespace openssl_cli
