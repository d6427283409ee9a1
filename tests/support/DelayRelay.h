#pragma once

#include <QObject>
#include <QTcpServer>

#include <memory>
#include <vector>

// A node at a distance, in tests: a TCP relay on a free loopback port to `upstream_port` that
// holds back what its clients send. `latency_ms` delays every piece (a node that far away: a
// request and its answer take that much longer); `first_bytes_ms` delays only the first piece
// of each connection (a slow handshake that later requests never see again).
class DelayRelay : public QObject
{
public:
    DelayRelay(quint16 upstream_port, int latency_ms, int first_bytes_ms = 0);
    ~DelayRelay() override;

    bool listen();
    // The port it listens on, or listened on before close().
    quint16 port() const { return _port; }
    // Connections accepted so far.
    int connections() const { return _accepted; }
    // Stops listening and cuts every connection: the node is gone.
    void close();
    // Listens again on the same port: the node is back. True when it listens.
    bool reopen();

private:
    struct Pipe;

    void _accept();
    void _drop(Pipe *pipe);

    const quint16 _upstream_port;
    const int _latency_ms;
    const int _first_bytes_ms;
    QTcpServer _server;
    quint16 _port = 0;
    std::vector<std::unique_ptr<Pipe>> _pipes;
    int _accepted = 0;
};
