#pragma once

#include "api/JsonFwd.h"

#include <string_view>

namespace api {

// Parses JSON text to the same value as Json::parse, and fails with the same exception
// (parse_error, or out_of_range for a number too large), but much faster on texts that are mostly
// long strings, such as the node list and its envelope. nlohmann's lexer copies strings one byte at
// a time; here each string of plain characters (printable ASCII, no escape) is found in one quick
// pass and copied whole, and the lexer only sees the text around it.
Json parse_json(std::string_view text);

} // namespace api
