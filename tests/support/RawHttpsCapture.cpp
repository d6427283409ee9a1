/*
 * Accepts TLS connections, gathers each one's bytes until the blank line that ends the request
 * head, stores that head, then sends a fixed answer and closes. Every connection has its own
 * buffer, while the finished heads of all connections are joined in one byte array. The
 * certificate and key are read once, in the constructor, which throws if a file cannot be read or
 * the port cannot be opened.
 */
#include "support/RawHttpsCapture.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <stdexcept>

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Content-Length must match the body: {"code":200} is 12 bytes.
const QByteArray ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Length: 12\r\nConnection: close\r\n\r\n{\"code\":200}";

} // namespace

RawHttpsCapture::RawHttpsCapture(const QString &cert_file, const QString &key_file)
    : _certificate(read_file(cert_file)), _key(read_file(key_file))
{
    // Port 0 lets the system pick a free port, which base_url() then reads back.
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
}

QString RawHttpsCapture::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

void RawHttpsCapture::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Certificate and key must be set before startServerEncryption(). The key is parsed as EC, so
    // a key file of another type would give a null key.
    socket->setLocalCertificate(QSslCertificate(_certificate, QSsl::Pem));
    socket->setPrivateKey(QSslKey(_key, QSsl::Ec, QSsl::Pem));
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // A head can arrive in several reads, so the search covers everything gathered so far. The
        // stored part includes the blank line (4 bytes), which keeps joined heads apart.
        const int end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        _heads.append(buffer->left(end + 4));
        buffer->clear();
        socket->write(ANSWER);
        socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}
