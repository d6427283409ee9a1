#include "api/JsonParse.h"

#include "api/Json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace api {
namespace {

constexpr std::array<bool, 256> make_plain_table()
{
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[c] = c != '"' && c != '\\';
    return table;
}

// Characters a string can hold as they are, with nothing to check or decode.
constexpr std::array<bool, 256> PLAIN = make_plain_table();

// One string of the text, in the order the parser meets strings (keys included): the plain
// ones are cut out of the text the lexer sees and kept here.
struct StringToken
{
    bool cut;
    std::string_view text;
};

// The text with every plain string emptied ("" in place of "abc"), and all strings in order.
struct Skimmed
{
    std::string text;
    std::vector<StringToken> strings;
};

Skimmed skim(std::string_view text)
{
    Skimmed skimmed;
    skimmed.text.reserve(text.size() / 4);
    const char *const end = text.data() + text.size();
    const char *p = text.data();
    while (p < end) {
        const char *const quote = static_cast<const char *>(std::memchr(p, '"', end - p));
        if (!quote) {
            skimmed.text.append(p, end);
            break;
        }
        skimmed.text.append(p, quote + 1);
        const char *q = quote + 1;
        while (q < end && PLAIN[static_cast<unsigned char>(*q)])
            ++q;
        if (q < end && *q == '"') {
            skimmed.strings.push_back({true, std::string_view(quote + 1, q - quote - 1)});
            skimmed.text.push_back('"');
            p = q + 1;
            continue;
        }
        // Escapes or other characters: the lexer checks and decodes this one as usual.
        while (q < end && *q != '"')
            q += *q == '\\' && end - q > 1 ? 2 : 1;
        q = q < end ? q + 1 : end;
        skimmed.text.append(quote + 1, q);
        skimmed.strings.push_back({false, {}});
        p = q;
    }
    return skimmed;
}

// Builds the value from the lexer's events as nlohmann's own DOM parser does, with each cut
// string put back in its place.
class DomBuilder
{
public:
    explicit DomBuilder(const std::vector<StringToken> &strings) : _strings(strings) {}

    // Whether every string of the text has been met: the lexer saw the strings the skim saw.
    bool met_all_strings() const { return _next == _strings.size(); }
    Json take_result() { return std::move(_root); }

    bool null() { return put(Json()); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string & /*text*/)
    {
        return put(Json(value));
    }
    bool string(std::string &value)
    {
        std::string text;
        return next_string(value, text) && put(Json(std::move(text)));
    }
    bool binary(Json::binary_t & /*value*/) { return false; }
    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool key(std::string &value) { return next_string(value, _key); }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string & /*token*/,
                     const nlohmann::detail::exception & /*error*/)
    {
        return false;
    }

private:
    bool next_string(std::string &lexed, std::string &out)
    {
        if (_next == _strings.size())
            return false;
        const StringToken &token = _strings[_next++];
        if (token.cut)
            out.assign(token.text.data(), token.text.size());
        else
            out = std::move(lexed);
        return true;
    }

    // Where the next value goes: the root, the end of the open array, or the open object's
    // member under the last key (the same member again when a key repeats).
    Json *slot()
    {
        if (_open.empty())
            return &_root;
        Json &container = *_open.back();
        if (container.is_array()) {
            auto &array = container.get_ref<Json::array_t &>();
            array.emplace_back();
            return &array.back();
        }
        return &container[_key];
    }

    bool put(Json &&value)
    {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json &&container)
    {
        Json *place = slot();
        *place = std::move(container);
        _open.push_back(place);
        return true;
    }

    bool close()
    {
        _open.pop_back();
        return true;
    }

    const std::vector<StringToken> &_strings;
    std::size_t _next = 0;
    Json _root;
    std::vector<Json *> _open;
    std::string _key;
};

} // namespace

Json parse_json(std::string_view text)
{
    Skimmed skimmed = skim(text);
    DomBuilder builder(skimmed.strings);
    if (Json::sax_parse(skimmed.text, &builder) && builder.met_all_strings())
        return builder.take_result();
    // Malformed: the plain parser reports where, in the text as given.
    return Json::parse(text.data(), text.data() + text.size());
}

} // namespace api
