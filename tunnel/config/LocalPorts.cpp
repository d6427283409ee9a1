/*
 * Tests the local proxy ports by briefly listening on each; a listen failure other than "address
 * in use" does not count as busy.
 */
#include "tunnel/config/LocalPorts.h"

#include "tunnel/config/XrayConfig.h"

#include <QTcpServer>

namespace xray {

int busy_local_port()
{
    for (const int port : {SOCKS5_PORT, HTTP_PORT}) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)) &&
            probe.serverError() == QAbstractSocket::AddressInUseError) {
            return port;
        }
    }
    return 0;
}

} // namespace xray
