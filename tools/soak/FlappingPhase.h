#pragma once

#include <QString>

class VpnManager;

// The flapping-node phase of the soak: smart selection's failover between two nodes that fail
// in turns, two rounds each, through the real core: node probe rounds against a local HTTPS
// probe address, the failover's rules (see Failover), and the VPN manager reconnecting. Nodes
// that flap must cost the user one switch, not one every time they change.
class FlappingPhase
{
public:
    struct Figures
    {
        int rounds = 0;
        int switches = 0;
        // From the end of the first turn of both nodes (the TLS backend and the caches of a
        // round in use by then) to the last round.
        qint64 rss_growth_kib = 0;
        QString failure; // empty when every round and connection went as it should
    };

    // `first_port`, `second_port`: the VLESS servers the two nodes lead to (through relays of
    // the phase's own that take them away in turns).
    FlappingPhase(VpnManager &manager, quint16 first_port, quint16 second_port);

    // Runs `rounds` rounds and ends disconnected.
    Figures run(int rounds);

private:
    VpnManager &_manager;
    const quint16 _first_port;
    const quint16 _second_port;
};
