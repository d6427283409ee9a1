#include "support/OpensslCli.h"

#include <QProcess>

#include <stdexcept>

namespace openssl_cli {

QByteArray run(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(-1))
        throw std::runtime_error("cannot start openssl");
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput();
}

QByteArray encrypt_aes_256_cbc(const QByteArray &plain, const QByteArray &key_hex,
                               const QByteArray &iv_hex)
{
    const QByteArray ciphertext =
        run({QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
             QString::fromLatin1(key_hex), QStringLiteral("-iv"), QString::fromLatin1(iv_hex)},
            plain);
    return QByteArray::fromHex(iv_hex) + ciphertext;
}

QByteArray encrypt_payload(const QByteArray &plain, const QByteArray &key_hex,
                           const QByteArray &iv_hex)
{
    const QByteArray raw = encrypt_aes_256_cbc(plain, key_hex, iv_hex);
    QByteArray encoded = run({QStringLiteral("base64"), QStringLiteral("-A")}, raw).trimmed();
    encoded.replace('+', '-').replace('/', '_');
    return encoded;
}

} // namespace openssl_cli
