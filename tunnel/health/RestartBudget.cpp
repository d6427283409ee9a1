/*
 * Keeps the times of granted restarts, oldest first, and drops the expired ones on each query
 * before counting.
 */
#include "tunnel/health/RestartBudget.h"

RestartBudget::RestartBudget(int limit, Clock::duration window) : _limit(limit), _window(window) {}

bool RestartBudget::spend(Clock::time_point now)
{
    if (spent(now) >= _limit)
        return false;
    _spent.push_back(now);
    return true;
}

int RestartBudget::spent(Clock::time_point now)
{
    _forget_before(now);
    return int(_spent.size());
}

void RestartBudget::_forget_before(Clock::time_point now)
{
    // The bound is inclusive: with a 60 s window, a restart at 0 s is forgotten at 60 s.
    while (!_spent.empty() && now - _spent.front() >= _window)
        _spent.pop_front();
}
