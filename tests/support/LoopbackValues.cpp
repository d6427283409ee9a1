/*
 * Makes throwaway values for tests: a loopback URL that refuses connections and a random key.
 */
#include "support/LoopbackValues.h"

#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

namespace testenv {

QByteArray unreachable_base_url()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    // Closing the probe frees its port, so a later connection there is refused.
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port).toUtf8();
}

QByteArray random_key_hex()
{
    QByteArray key(32, '\0');
    for (char &byte : key)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return key.toHex();
}

} // namespace testenv
