#pragma once

#include <QStringList>

class ProxyGuard;

namespace guard_watch {

// The guard's side: applies the application's messages from standard input and returns once
// the application is gone (its end of the pipe closed; on Windows also its process handle,
// passed as the one argument). Detaches from the terminal's signals first, so that a Ctrl+C
// or a closed terminal that ends the application does not end the guard with it.
void follow_application(ProxyGuard &guard, const QStringList &arguments);

} // namespace guard_watch
