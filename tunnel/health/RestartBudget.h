#pragma once

#include <chrono>
#include <deque>

// How often a dying core may be replaced: at most `limit` restarts within any `window`. A core
// that keeps dying past that is given up instead of being restarted for ever.
class RestartBudget
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int LIMIT = 3;
    static constexpr std::chrono::seconds WINDOW{60};

    explicit RestartBudget(int limit = LIMIT, Clock::duration window = WINDOW);

    // Spends one restart at `now`; false, spending nothing, when `limit` restarts were spent
    // within the window that ends at `now`.
    bool spend(Clock::time_point now = Clock::now());
    // The restarts spent within the window that ends at `now`.
    int spent(Clock::time_point now = Clock::now());
    int limit() const { return _limit; }
    void reset() { _spent.clear(); }

private:
    void _forget_before(Clock::time_point now);

    const int _limit;
    const Clock::duration _window;
    std::deque<Clock::time_point> _spent;
};
