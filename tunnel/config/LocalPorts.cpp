#include "tunnel/config/LocalPorts.h"

#include "tunnel/config/XrayConfig.h"

#include <QTcpServer>

namespace xray {

bool port_in_use(int port)
{
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)) &&
           probe.serverError() == QAbstractSocket::AddressInUseError;
}

int busy_local_port()
{
    for (const int port : {SOCKS5_PORT, HTTP_PORT}) {
        if (port_in_use(port))
            return port;
    }
    return 0;
}

} // namespace xray
