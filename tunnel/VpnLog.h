#pragma once

#include <QLoggingCategory>

// The connection engine's one logger, "VpnManager". Warnings and errors are on; info and
// debug are off unless QT_LOGGING_RULES (or a filter) turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcVpn)

namespace vpnlog {

// Writes this logger's records to standard error as the bare message text and passes every
// other record on to the handler installed before. Installed once; later calls do nothing.
void install_message_handler();

} // namespace vpnlog
