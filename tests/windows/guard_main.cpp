// The guard as tarvelo-guard runs it (guard/main.cpp), for the Windows tests, which have no
// Qt application object.
#include "tunnel/guard/GuardWatch.h"
#include "tunnel/guard/ProxyGuard.h"

#include <QStringList>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    // The stand-in application runs no core: no listener is ever ours.
    ProxyGuard guard([] { return false; });
    guard_watch::follow_application(guard, arguments);
    guard.repair();
    return 0;
}
