#include "tunnel/VpnLog.h"

// The connection engine's logger; VpnLog.cpp itself needs Qt's message handler.
Q_LOGGING_CATEGORY(lcVpn, "VpnManager")
