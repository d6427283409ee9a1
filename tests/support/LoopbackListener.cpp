/*
 * Binds a TCP socket to a loopback port the kernel picks, and keeps it listening from construction
 * to destruction.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackListener::LoopbackListener() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(_fd, 16) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // A constructor that throws never gets its destructor run, so the descriptor has to be
        // closed here.
        if (_fd >= 0)
            ::close(_fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    _port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    ::close(_fd);
}
