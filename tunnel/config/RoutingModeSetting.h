#pragma once

#include "tunnel/config/RoutingMode.h"

// The routing mode the user chose, kept with QSettings under the application's identity.
namespace routing_setting {

// The kept mode; "绕过大陆" when none is kept, or the store cannot be read.
RoutingMode load();
// False when the store could not be written.
bool save(RoutingMode mode);

} // namespace routing_setting
