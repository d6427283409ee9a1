#pragma once

#include "api/JsonFwd.h"

#include <cstddef>
#include <string_view>

namespace api {

// Nesting deeper than this is malformed: a value taken from outside (an answer, a kept file)
// nests at most this deep, so that copying, comparing or writing it can never exhaust the stack.
constexpr std::size_t MAX_JSON_DEPTH = 64;

// Decides item by item which items of a top-level array `parse_json` keeps. Items after `full()`
// are checked as JSON but never built, so that a list of any length costs only what is kept.
class ArrayItemFilter
{
public:
    virtual ~ArrayItemFilter() = default;

    // Whether `item`, an item of the array, is kept.
    virtual bool keep(const Json &item) = 0;
    // Whether no further item can be kept.
    virtual bool full() const = 0;
    // Told of each item that was not built because the filter was full.
    virtual void skipped() = 0;
};

// Parses JSON text to the same value as Json::parse, and fails with the same exception
// (parse_error, or out_of_range for a number too large), but much faster on texts that are mostly
// long strings, such as the node list and its envelope. nlohmann's lexer copies strings one byte at
// a time; here each string of plain characters (printable ASCII, no escape) is found in one quick
// pass and copied whole, and the lexer only sees the text around it. A text nesting deeper than
// MAX_JSON_DEPTH fails with a parse_error as well.
Json parse_json(std::string_view text);
// The same, keeping of a top-level array only the items `filter` keeps.
Json parse_json(std::string_view text, ArrayItemFilter &filter);
// The items of the array `items` that `filter` keeps, as parse_json with the filter keeps them.
Json filter_items(Json items, ArrayItemFilter &filter);
// As parse_json, with a discarded value (`is_discarded()`) in place of an exception.
Json parse_json_or_discarded(std::string_view text);

} // namespace api
