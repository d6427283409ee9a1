/*
 * Plays an HTTP CONNECT proxy for tests, with one thread that accepts and one more for each
 * client. A client's thread reads the request head, records the target, connects to it if it is on
 * this computer, and then relays bytes both ways until one side ends. The stop pipe is shared by
 * the accepting loop and the relays: its single byte is never read, so it stays visible to every
 * poll that watches it.
 */
#include "support/ConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace {

// Closes a socket when the scope ends.
class FdCloser
{
public:
    explicit FdCloser(int fd) : _fd(fd) {}
    ~FdCloser()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same descriptor twice.
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int _fd;
};

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool send_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here, where SIGPIPE would end the whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads the request head (up to the blank line); empty on failure.
std::string read_head(int fd)
{
    std::string head;
    // Read one byte at a time so that nothing after the blank line is taken: those bytes already
    // belong to the tunnel, and relay() must find them in the socket.
    std::array<char, 1> byte{};
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, byte.data(), 1, 0) != 1)
            return {};
        head.push_back(byte[0]);
    }
    return head;
}

// The caller owns the returned socket; -1 means there was no connection.
int connect_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

ConnectProxy::ConnectProxy()
{
    // The pipe must exist before the thread starts, because serve() polls it at once.
    if (::pipe(_stop_pipe) != 0)
        throw std::runtime_error("proxy: cannot create a pipe");
    _thread = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy()
{
    const char stop = 1;
    (void)!::write(_stop_pipe[1], &stop, 1);
    // The accepting thread is joined first, as it alone adds to `_connections`; after that the
    // list can be walked without a lock. The pipe is closed last because the relays still poll it.
    _thread.join();
    for (std::thread &connection : _connections)
        connection.join();
    ::close(_stop_pipe[0]);
    ::close(_stop_pipe[1]);
}

std::vector<std::string> ConnectProxy::targets() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _targets;
}

void ConnectProxy::serve()
{
    for (;;) {
        std::array<pollfd, 2> fds{{{_listener.fd(), POLLIN, 0}, {_stop_pipe[0], POLLIN, 0}}};
        // The stop byte is checked before accepting, so a client waiting at that moment is not
        // taken on.
        if (::poll(fds.data(), fds.size(), -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const int client = ::accept(_listener.fd(), nullptr, nullptr);
        if (client >= 0)
            _connections.emplace_back([this, client] { handle(client); });
    }
}

void ConnectProxy::handle(int client)
{
    const FdCloser client_closer(client);
    const std::string head = read_head(client);
    const std::string prefix = "CONNECT ";
    // A failed read gives an empty head, which ends here too, without an answer to the client.
    if (head.compare(0, prefix.size(), prefix) != 0)
        return;
    // "CONNECT localhost:8443 HTTP/1.1" gives "localhost:8443", the text between the first two
    // spaces.
    const std::string target =
        head.substr(prefix.size(), head.find(' ', prefix.size()) - prefix.size());
    {
        // targets() may be called from the test's thread meanwhile. Refused targets are recorded
        // as well, since this comes before the decision.
        const std::lock_guard<std::mutex> lock(_mutex);
        _targets.push_back(target);
    }
    const std::size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    // Other hosts are not contacted but answered with 403, so the tests do not reach out to the
    // network.
    const int upstream = (host == "127.0.0.1" || host == "localhost")
                             ? connect_loopback(std::stoi(target.substr(colon + 1)))
                             : -1;
    const FdCloser upstream_closer(upstream);
    const std::string answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                             : "HTTP/1.1 403 Forbidden\r\n\r\n";
    if (send_all(client, answer.data(), answer.size()) && upstream >= 0)
        relay(client, upstream);
}

void ConnectProxy::relay(int client, int upstream) const
{
    std::array<char, 16384> buffer{};
    for (;;) {
        std::array<pollfd, 3> fds{
            {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {_stop_pipe[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 || (fds[2].revents & POLLIN))
            return;
        for (int side = 0; side < 2; ++side) {
            // A hang-up or error has to be handled as well: recv() then reports the end, whereas
            // skipping it would make poll() return at once again and again.
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
            const int other = side == 0 ? upstream : client;
            // The end of either side ends the whole tunnel; handle() then closes both sockets.
            if (got <= 0 || !send_all(other, buffer.data(), static_cast<std::size_t>(got)))
                return;
        }
    }
}
