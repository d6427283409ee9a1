/*
 * Answers DNS queries over UDP from a table of names and keeps a list of the names asked. Once
 * listen() has bound the socket, each arrival runs _read(), which sends back what _reply_to()
 * builds; an empty reply means the query was malformed and gets no answer. Names are lower-cased
 * before the lookup, so answer() needs them in lower case and without a final dot.
 */
#include "support/LoggingDnsServer.h"

#include <QNetworkDatagram>

namespace {

constexpr int HEADER_BYTES = 12;
constexpr quint16 TYPE_A = 1;

quint16 read16(const QByteArray &bytes, int at)
{
    return quint16((quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1)));
}

void append16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

} // namespace

bool LoggingDnsServer::listen()
{
    connect(&_socket, &QUdpSocket::readyRead, this, &LoggingDnsServer::_read);
    // Port 53 usually needs extra privileges; without them the bind fails and the result is false.
    return _socket.bind(QHostAddress(QLatin1String(ADDRESS)), 53);
}

void LoggingDnsServer::_read()
{
    // Takes all waiting datagrams, as one signal may stand for several.
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        const QByteArray reply = _reply_to(datagram.data());
        if (!reply.isEmpty())
            _socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

QByteArray LoggingDnsServer::_reply_to(const QByteArray &query)
{
    // The shortest question is 5 bytes: the zero that ends the name, then two each for type and
    // class.
    if (query.size() < HEADER_BYTES + 5)
        return {};
    // The question: labels, then its type and class.
    QStringList labels;
    int at = HEADER_BYTES;
    while (at < query.size() && query.at(at) != 0) {
        const int length = quint8(query.at(at));
        // A label holds at most 63 bytes; larger values are compression pointers or invalid. The
        // label must also leave a byte after it.
        if (length > 63 || at + 1 + length >= query.size())
            return {};
        labels.append(QString::fromLatin1(query.mid(at + 1, length)).toLower());
        at += 1 + length;
    }
    // Here `at` is on the ending zero. For "a.bc" it is 12 + 2 + 3 = 17, so the query needs 22
    // bytes.
    if (at + 5 > query.size())
        return {};
    const QString name = labels.join(QLatin1Char('.'));
    const quint16 type = read16(query, at + 1);
    _asked.append(name);

    const bool known = _answers.contains(name);
    // A known name asked for another type, such as AAAA, gets "no error" with no answers rather
    // than "no such name".
    const bool answered = known && type == TYPE_A;
    // The client matches the reply to its query by this id.
    QByteArray reply = query.left(2);
    append16(reply, known ? 0x8180 : 0x8183); // a response; no error, or no such name
    append16(reply, 1);
    append16(reply, answered ? 1 : 0);
    append16(reply, 0);
    append16(reply, 0);
    // Copies the question only; further records in the query are dropped, in line with the zero
    // counts above.
    reply.append(query.mid(HEADER_BYTES, at + 5 - HEADER_BYTES));
    if (answered) {
        // A pointer to offset 12, where the question's name starts.
        append16(reply, 0xC00C); // the name of the question
        append16(reply, TYPE_A);
        append16(reply, 1);
        append16(reply, 0);
        append16(reply, 60);
        append16(reply, 4);
        const quint32 ip = QHostAddress(_answers.value(name)).toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            reply.append(char((ip >> shift) & 0xFF));
    }
    return reply;
}
