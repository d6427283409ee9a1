#include "tunnel/probe/ProbePlan.h"

#include <algorithm>

namespace probe {

std::vector<size_t> choose_evenly(const std::vector<QString> &regions, size_t limit,
                                  std::optional<size_t> first)
{
    if (first && *first >= regions.size())
        first.reset();
    // Each region's nodes in list order, `first` at the front of its region, so that it takes
    // its region's first turn; the regions in the order they first occur.
    std::vector<QString> keys;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < regions.size(); ++i) {
        const auto it = std::find(keys.begin(), keys.end(), regions[i]);
        if (it == keys.end()) {
            keys.push_back(regions[i]);
            groups.push_back({i});
            continue;
        }
        std::vector<size_t> &group = groups[size_t(it - keys.begin())];
        if (first && i == *first)
            group.insert(group.begin(), i);
        else
            group.push_back(i);
    }

    std::vector<size_t> chosen;
    if (limit == 0)
        return chosen;
    if (first)
        chosen.push_back(*first);
    for (size_t turn = 0; chosen.size() < limit; ++turn) {
        bool took = false;
        for (const std::vector<size_t> &group : groups) {
            if (turn >= group.size())
                continue;
            took = true;
            if (first && group[turn] == *first)
                continue;
            chosen.push_back(group[turn]);
            if (chosen.size() == limit)
                break;
        }
        if (!took)
            break;
    }
    return chosen;
}

} // namespace probe
