#pragma once

// What is known of one node's delay.
struct ProbeStatus
{
    enum class Kind
    {
        Unmeasured,  // never measured, and no round that includes it runs
        Measuring,   // never measured, and a round that includes it runs now
        Reachable,   // answered; delay_ms holds the time of one request through it
        Unreachable, // no verified, complete answer within the limit
    };

    Kind kind = Kind::Unmeasured;
    int delay_ms = 0;

    static ProbeStatus reachable(int delay_ms) { return {Kind::Reachable, delay_ms}; }
    static ProbeStatus unreachable() { return {Kind::Unreachable, 0}; }

    bool operator==(const ProbeStatus &other) const
    {
        return kind == other.kind && delay_ms == other.delay_ms;
    }
    bool operator!=(const ProbeStatus &other) const { return !(*this == other); }
};
