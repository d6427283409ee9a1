#pragma once

#include <QString>

#include <optional>

#if defined(Q_OS_WIN) && defined(ERROR)
#undef ERROR // wingdi.h's macro would swallow the enumerator
#endif

// The tunnel's state; each member's value text is its own name.
enum class VpnState
{
    DISCONNECTED,
    CONNECTING,
    CONNECTED,
    DISCONNECTING,
    ERROR,
};

QString vpn_state_text(VpnState state);
// Nothing for a text that names no state.
std::optional<VpnState> vpn_state_from_text(const QString &text);
