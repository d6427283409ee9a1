#pragma once

#include <QString>

// Files the application ships beside its executable: the asset folder, the guard program.
namespace app_location {

// `name` beside the application's executable; else, for programs run from a build tree (tests,
// tools), the build's own copy in the nearest folder above that holds CMakeCache.txt. Empty
// when neither exists.
QString find(const QString &name);

// The guard program ("tarvelo-guard", see ProxyGuard), found as above.
QString guard_program();

} // namespace app_location
