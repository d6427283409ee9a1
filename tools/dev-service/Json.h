#pragma once

#include <nlohmann/json.hpp>

namespace devservice {

// Member order matters to readers of our answers, so every object keeps insertion order.
using Json = nlohmann::ordered_json;

} // namespace devservice
