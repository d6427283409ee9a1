#include "support/ResettingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

ResettingServer::ResettingServer()
{
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (_socket < 0 || ::bind(_socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(_socket, 16) != 0 ||
        ::getsockname(_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { run(); });
}

ResettingServer::~ResettingServer()
{
    _stopping = true;
    _thread.join();
    ::close(_socket);
}

QString ResettingServer::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(_port);
}

void ResettingServer::run()
{
    while (!_stopping) {
        pollfd ready{_socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const int client = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++_connections;
        // Closing with a zero linger time sends RST instead of FIN.
        const linger reset{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(client);
    }
}
