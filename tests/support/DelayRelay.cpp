#include "support/DelayRelay.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>

struct DelayRelay::Pipe
{
    struct Piece
    {
        qint64 due_ms;
        QByteArray bytes;
    };

    // Not owned by the pipe: the socket deletes itself once it has disconnected.
    QTcpSocket *client = nullptr;
    QTcpSocket upstream;
    QTimer timer;
    QElapsedTimer clock;
    std::deque<Piece> pending;
    bool first = true;
    // Until this is set even due pieces stay queued, so nothing is written to an unconnected
    // socket.
    bool connected = false;

    // Sends what is due; the rest waits for the timer. Pieces keep their order.
    void flush()
    {
        const qint64 now = clock.elapsed();
        while (connected && !pending.empty() && pending.front().due_ms <= now) {
            upstream.write(pending.front().bytes);
            pending.pop_front();
        }
        // With 100 ms on the clock and the front piece due at 150, the timer runs for 50 ms; an
        // overdue piece gives 0, never a negative interval.
        if (!pending.empty())
            timer.start(int(std::max<qint64>(0, pending.front().due_ms - now)));
    }
};

DelayRelay::DelayRelay(quint16 upstream_port, int latency_ms, int first_bytes_ms)
    : _upstream_port(upstream_port), _latency_ms(latency_ms), _first_bytes_ms(first_bytes_ms)
{
    connect(&_server, &QTcpServer::newConnection, this, &DelayRelay::_accept);
}

DelayRelay::~DelayRelay()
{
    close();
}

bool DelayRelay::listen()
{
    if (!_server.listen(QHostAddress::LocalHost))
        return false;
    _port = _server.serverPort();
    return true;
}

bool DelayRelay::reopen()
{
    return _server.isListening() || (_port != 0 && _server.listen(QHostAddress::LocalHost, _port));
}

void DelayRelay::close()
{
    _server.close();
    // Taken out first: what the sockets report while they close finds no pipe any more.
    const std::vector<std::unique_ptr<Pipe>> pipes = std::move(_pipes);
    _pipes.clear();
    for (const std::unique_ptr<Pipe> &pipe : pipes) {
        pipe->client->disconnect(this);
        pipe->upstream.disconnect(this);
        pipe->client->abort();
        pipe->upstream.abort();
    }
}

void DelayRelay::_accept()
{
    while (QTcpSocket *client = _server.nextPendingConnection()) {
        ++_accepted;
        auto owned = std::make_unique<Pipe>();
        Pipe *pipe = owned.get();
        _pipes.push_back(std::move(owned));
        pipe->client = client;
        // The receiver is the client itself, so the later disconnect(this) calls leave this link
        // in place and the socket is still freed.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        pipe->clock.start();
        pipe->timer.setSingleShot(true);
        connect(&pipe->timer, &QTimer::timeout, this, [pipe] { pipe->flush(); });
        connect(client, &QTcpSocket::readyRead, this, [this, pipe] {
            // The larger delay counts, not the sum: with 50 and 300 ms the first piece waits 300,
            // the later ones 50.
            const qint64 delay = pipe->first ? std::max(_latency_ms, _first_bytes_ms) : _latency_ms;
            pipe->first = false;
            // Never before a piece that came earlier.
            qint64 due = pipe->clock.elapsed() + delay;
            // In that case a second piece read at 10 ms would be due at 60, ahead of the first at
            // 300; it is raised to 300.
            if (!pipe->pending.empty())
                due = std::max(due, pipe->pending.back().due_ms);
            pipe->pending.push_back({due, pipe->client->readAll()});
            pipe->flush();
        });
        connect(&pipe->upstream, &QTcpSocket::connected, this, [pipe] {
            pipe->connected = true;
            pipe->flush();
        });
        connect(&pipe->upstream, &QTcpSocket::readyRead, this,
                [pipe] { pipe->client->write(pipe->upstream.readAll()); });
        connect(client, &QTcpSocket::disconnected, this, [this, pipe] { _drop(pipe); });
        connect(&pipe->upstream, &QTcpSocket::disconnected, this, [this, pipe] { _drop(pipe); });
        connect(&pipe->upstream, &QAbstractSocket::errorOccurred, this,
                [this, pipe] { _drop(pipe); });
        pipe->upstream.connectToHost(QHostAddress::LocalHost, _upstream_port);
    }
}

void DelayRelay::_drop(Pipe *pipe)
{
    const auto it =
        std::find_if(_pipes.begin(), _pipes.end(),
                     [pipe](const std::unique_ptr<Pipe> &p) { return p.get() == pipe; });
    // The pointer is only compared, never followed, so a pipe that has already been taken out does
    // no harm here.
    if (it == _pipes.end())
        return;
    // Shared so that the lambda below can hold it by copy: the pipe lives until that lambda is
    // destroyed.
    std::shared_ptr<Pipe> gone(std::move(*it));
    _pipes.erase(it);
    gone->client->disconnect(this);
    gone->upstream.disconnect(this);
    // What the server sent last still reaches the client before it is closed.
    gone->client->disconnectFromHost();
    gone->upstream.abort();
    // Possibly inside a signal of the pipe's own socket: deleted once that has returned.
    QTimer::singleShot(0, this, [gone] {});
}
