/*
 * Keeps the fixed price table that the product list, new orders and payments share, looked up by
 * label.
 */
#include "Plans.h"

#include <cmath>

namespace devservice {

Json Plan::to_json() const
{
    // Rounds to two decimals: 9.9 over 7 days is 1.4142..., kept as 1.41.
    const double average = std::round(price / days * 100.0) / 100.0;
    return Json{
        {"label", label}, {"value", value}, {"price", price}, {"average", average}, {"days", days}};
}

const std::vector<Plan> &plans()
{
    static const std::vector<Plan> all = {
        {"week", "周卡", 9.9, 7},
        {"month", "月卡", 30, 30},
        {"quarter", "季卡", 79, 90},
        {"year", "年卡", 288, 365},
    };
    return all;
}

const Plan *find_plan(const std::string &label)
{
    for (const Plan &plan : plans()) {
        if (plan.label == label)
            return &plan;
    }
    return nullptr;
}

} // namespace devservice
