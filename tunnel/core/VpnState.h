#pragma once

#include <QMetaType>
#include <QString>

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

Q_DECLARE_METATYPE(VpnState)

QString vpn_state_text(VpnState state);
// Registers VpnState for queued signals (Qt 5 needs it at run time); once is enough.
void register_vpn_state_type();
