#pragma once

#include <QString>

namespace app {

// The security identifier of the user this process runs as ("S-1-5-21-..."), empty when it
// cannot be read. It names what must be one per user, not one per machine.
QString current_user_sid();

// The same for the process `pid`; empty when it cannot be read (another user's process, say).
QString process_user_sid(unsigned long pid);

} // namespace app
