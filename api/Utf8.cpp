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

void append_code_point(QString &out, char32_t code_point)
{
    if (QChar::requiresSurrogates(code_point)) {
        out.append(QChar(QChar::highSurrogate(code_point)));
        out.append(QChar(QChar::lowSurrogate(code_point)));
    } else {
        out.append(QChar(static_cast<char16_t>(code_point)));
    }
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

QString decode_utf8(std::string_view bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    QString out;
    out.reserve(static_cast<qsizetype>(size));
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            out.append(QLatin1Char(static_cast<char>(lead)));
            ++i;
            continue;
        }
        const SequenceRule rule = rule_for(lead);
        // The lead's own bits: five of a two-byte lead, four of three, three of four.
        char32_t code_point = lead & (0xFFu >> (rule.length + 1));
        std::size_t taken = 1;
        for (; rule.length > 0 && int(taken) < rule.length && i + taken < size; ++taken) {
            const unsigned char byte = data[i + taken];
            const bool fits = taken == 1 ? byte >= rule.second_min && byte <= rule.second_max
                                         : is_continuation(byte);
            if (!fits)
                break;
            code_point = (code_point << 6) | (byte & 0x3F);
        }
        if (rule.length > 0 && int(taken) == rule.length)
            append_code_point(out, code_point);
        else
            out.append(QChar::ReplacementCharacter);
        // A byte that broke the sequence starts afresh.
        i += taken;
    }
    return out;
}

} // namespace api
