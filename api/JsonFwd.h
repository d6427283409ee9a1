#pragma once

#include <nlohmann/json_fwd.hpp>

// For headers that only pass Json along: see api/Json.h.
using Json = nlohmann::ordered_json;
