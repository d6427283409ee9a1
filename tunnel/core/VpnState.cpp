/*
 * Turns a tunnel state into fixed text by a linear search of a small table, and registers the
 * state type with Qt's meta-type system.
 */
#include "tunnel/core/VpnState.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<VpnState, const char *>, 5> NAMES = {{
    {VpnState::DISCONNECTED, "DISCONNECTED"},
    {VpnState::CONNECTING, "CONNECTING"},
    {VpnState::CONNECTED, "CONNECTED"},
    {VpnState::DISCONNECTING, "DISCONNECTING"},
    {VpnState::ERROR, "ERROR"},
}};

} // namespace

QString vpn_state_text(VpnState state)
{
    for (const auto &[value, name] : NAMES) {
        if (value == state)
            return QLatin1String(name);
    }
    // A value outside the table, such as one cast from an integer, gives a null string.
    return {};
}

void register_vpn_state_type()
{
    static const int id = qRegisterMetaType<VpnState>("VpnState");
    Q_UNUSED(id);
}
