#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

// A DNS server of the test's own that stands in for the machine's resolver (see
// tarvelo_run_with_private_resolver): it answers A queries for the names it is given, nothing
// else, and records every name it is asked, whatever the query's type.
class LoggingDnsServer : public QObject
{
public:
    // Where the private resolv.conf points.
    static constexpr char ADDRESS[] = "127.0.0.53";

    bool listen();
    void answer(const QString &name, const QString &ipv4) { _answers.insert(name, ipv4); }
    QStringList asked() const { return _asked; }
    void forget() { _asked.clear(); }

private:
    void _read();
    QByteArray _reply_to(const QByteArray &query);

    QUdpSocket _socket;
    QHash<QString, QString> _answers;
    QStringList _asked;
};
