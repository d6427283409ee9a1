#pragma once

#include "api/Json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How deep JSON nests, found without recursion (the inputs may nest 100,000 deep), as the
// properties of the fuzz targets need it.
namespace fuzz_json {

// The depth of `value`: 0 for a scalar, 1 for an array or object of scalars, and so on.
inline std::size_t depth_of(const Json &value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const Json *, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json &inner : *current)
            pending.emplace_back(&inner, depth + 1);
    }
    return deepest;
}

// Whether the JSON text opens more than `limit` arrays or objects one inside the other before
// it ends or turns out malformed.
inline bool nests_deeper(std::string_view text, std::size_t limit)
{
    struct Counter : nlohmann::json_sax<Json>
    {
        std::size_t limit = 0;
        std::size_t depth = 0;
        bool deeper = false;

        bool open()
        {
            deeper = ++depth > limit;
            return !deeper;
        }
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t &) override { return true; }
        bool string(string_t &) override { return true; }
        bool binary(binary_t &) override { return true; }
        bool start_object(std::size_t) override { return open(); }
        bool key(string_t &) override { return true; }
        bool end_object() override { return --depth, true; }
        bool start_array(std::size_t) override { return open(); }
        bool end_array() override { return --depth, true; }
        bool parse_error(std::size_t, const std::string &,
                         const nlohmann::detail::exception &) override
        {
            return false;
        }
    } counter;
    counter.limit = limit;
    Json::sax_parse(text.begin(), text.end(), &counter);
    return counter.deeper;
}

} // namespace fuzz_json
