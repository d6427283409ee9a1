// The quick JSON parser must agree with Json::parse on every text: the same value, or the same
// error; and a text nesting deeper than the limit is malformed for it.
#include "api/Json.h"
#include "api/JsonParse.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/JsonDepth.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The value's dump() when the text parsed, else "!" and the error (parse_error, or
// out_of_range for a number too large).
template <typename Parse> std::string outcome_of(Parse parse)
{
    try {
        return parse().dump();
    } catch (const Json::exception &error) {
        return std::string("!") + error.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (fuzz_json::nests_deeper(text, api::MAX_JSON_DEPTH)) {
        bool refused = false;
        try {
            api::parse_json(text);
        } catch (const Json::parse_error &) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        return 0;
    }
    // Within the limit, or malformed before the limit is passed: Json::parse builds nothing
    // deeper either.
    const std::string expected =
        outcome_of([&] { return Json::parse(text.data(), text.data() + text.size()); });
    FUZZ_CHECK(outcome_of([&] { return api::parse_json(text); }) == expected);
    return 0;
}
