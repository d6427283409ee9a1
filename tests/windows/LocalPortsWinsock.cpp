// tunnel/config/LocalPorts.cpp asks QTcpServer, which this build has not; the same question
// through Winsock: can 127.0.0.1:PORT be listened on?
#include "tunnel/config/LocalPorts.h"

#include <winsock2.h>

namespace xray {
namespace {

// SOCKS5_PORT and HTTP_PORT (tunnel/config/XrayConfig.h).
constexpr int PORTS[] = {10808, 10809};

} // namespace

bool port_in_use(int port)
{
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET)
        return false;
    BOOL exclusive = TRUE;
    setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                       WSAGetLastError() == WSAEADDRINUSE;
    closesocket(probe);
    return taken;
}

int busy_local_port()
{
    for (const int port : PORTS) {
        if (port_in_use(port))
            return port;
    }
    return 0;
}

} // namespace xray
