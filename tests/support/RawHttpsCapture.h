#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

// An HTTPS listener on 127.0.0.1 that keeps the raw head of every request (request line and
// header lines exactly as sent) and answers each with {"code":200}. It runs on the thread that
// created it, so the client must drive that thread's event loop, as the blocking calls do.
class RawHttpsCapture : public QTcpServer
{
public:
    RawHttpsCapture(const QString &cert_file, const QString &key_file);

    QString base_url() const;
    QByteArray heads() const { return _heads; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray _certificate;
    QByteArray _key;
    QByteArray _heads;
};
