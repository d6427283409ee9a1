// tarvelo-guard: started by the application when it first has something to guard (see
// tunnel/guard/ProxyGuard.h); it reads the application's messages until the application is gone,
// then repairs what it left.
#include "tunnel/VpnLog.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/GuardWatch.h"
#include "tunnel/guard/ProxyGuard.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    vpnlog::install_message_handler();
    ProxyGuard guard(
        [] { return CoreRecord::core_serves_local_ports(CoreRecord::default_path()); });
    guard_watch::follow_application(guard, application.arguments());
    guard.repair();
    return 0;
}
