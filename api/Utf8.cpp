#include "api/Utf8.h"

#include <cstdint>
#include <cstring>

namespace api {
namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence that starts with `lead`, and the allowed range of its second byte
// (which is where overlong forms, surrogates and values above U+10FFFF are ruled out).
struct SequenceRule
{
    int length;
    unsigned char second_min;
    unsigned char second_max;
};

SequenceRule rule_for(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (data[i] < 0x80) {
            ++i;
            // Runs of ASCII, the bulk of any node list, eight bytes at a time.
            std::uint64_t word = 0;
            while (size - i >= sizeof word) {
                std::memcpy(&word, data + i, sizeof word);
                if (word & 0x8080808080808080u)
                    break;
                i += sizeof word;
            }
            continue;
        }
        const SequenceRule rule = rule_for(data[i]);
        if (rule.length == 0 || size - i < static_cast<std::size_t>(rule.length))
            return false;
        if (data[i + 1] < rule.second_min || data[i + 1] > rule.second_max)
            return false;
        for (int k = 2; k < rule.length; ++k) {
            if (!is_continuation(data[i + k]))
                return false;
        }
        i += rule.length;
    }
    return true;
}

} // namespace api
