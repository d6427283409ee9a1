#pragma once

#include "Json.h"

#include <string>
#include <vector>

namespace devservice {

// A membership plan on sale: its key, its title, its price in yuan and how long it lasts.
struct Plan
{
    std::string label;
    std::string value;
    double price;
    int days;

    // The product record: "label", "value", "price", "average" (yuan per day) and "days".
    Json to_json() const;
};

const std::vector<Plan> &plans();
const Plan *find_plan(const std::string &label);

} // namespace devservice
