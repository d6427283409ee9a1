/*
 * Accepts connections on a thread of its own, counts them and closes each one at once with a
 * reset. The destructor raises the stop flag and joins the thread, so the listener outlives the
 * loop that uses its descriptor.
 */
#include "support/ResettingServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ResettingServer::ResettingServer()
{
    _thread = std::thread([this] { run(); });
}

ResettingServer::~ResettingServer()
{
    _stopping = true;
    _thread.join();
}

QString ResettingServer::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(_listener.port());
}

void ResettingServer::run()
{
    while (!_stopping) {
        pollfd ready{_listener.fd(), POLLIN, 0};
        // The 50 ms limit lets the loop look at the stop flag again; an endless wait would hang
        // the join in the destructor.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const int client = ::accept4(_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Counted before the close, so a client that has seen the reset finds its connection
        // already in the count.
        ++_connections;
        // Closing with a zero linger time sends RST instead of FIN.
        const linger reset{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(client);
    }
}
