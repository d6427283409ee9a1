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
// ones are cut out of the text the lexer sees and kept here, the others are a view without
// data (the lexer decodes those). A long list holds millions of them: they stay small.
using StringToken = std::string_view;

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
            skimmed.strings.emplace_back(quote + 1, q - quote - 1);
            skimmed.text.push_back('"');
            p = q + 1;
            continue;
        }
        // Escapes or other characters: the lexer checks and decodes this one as usual.
        while (q < end && *q != '"')
            q += *q == '\\' && end - q > 1 ? 2 : 1;
        q = q < end ? q + 1 : end;
        skimmed.text.append(quote + 1, q);
        skimmed.strings.emplace_back();
        p = q;
    }
    return skimmed;
}

// Builds the value from the lexer's events as nlohmann's own DOM parser does, with each cut
// string put back in its place. Refuses nesting deeper than MAX_JSON_DEPTH, and passes the
// items of a top-level array through the filter, when there is one.
class DomBuilder
{
public:
    DomBuilder(const std::vector<StringToken> &strings, ArrayItemFilter *filter)
        : _strings(strings), _filter(filter)
    {}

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
        const StringToken token = _strings[_next++];
        if (token.data())
            out.assign(token.data(), token.size());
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

    // Whether the value that begins or ends now is an item of the filtered top-level array.
    bool at_item() const
    {
        return _filter && _skipping == 0 && _open.size() == 1 && _root.is_array();
    }

    // Whether the value that begins now is not built: it lies in, or is, an item past the
    // filter's end.
    bool skip_value()
    {
        if (_skipping > 0)
            return true;
        if (!at_item() || !_filter->full())
            return false;
        _filter->skipped();
        return true;
    }

    // The item just completed stays only if the filter keeps it.
    void filter_last_item()
    {
        auto &items = _root.get_ref<Json::array_t &>();
        if (!_filter->keep(items.back()))
            items.pop_back();
    }

    bool put(Json &&value)
    {
        if (skip_value())
            return true;
        *slot() = std::move(value);
        if (at_item())
            filter_last_item();
        return true;
    }

    bool open(Json &&container)
    {
        if (_open.size() + _skipping >= MAX_JSON_DEPTH)
            return false;
        if (skip_value()) {
            ++_skipping;
            return true;
        }
        Json *place = slot();
        *place = std::move(container);
        _open.push_back(place);
        return true;
    }

    bool close()
    {
        if (_skipping > 0) {
            --_skipping;
            return true;
        }
        _open.pop_back();
        if (at_item())
            filter_last_item();
        return true;
    }

    const std::vector<StringToken> &_strings;
    ArrayItemFilter *const _filter;
    std::size_t _next = 0;
    Json _root;
    std::vector<Json *> _open;
    // How many containers of a skipped item are open.
    std::size_t _skipping = 0;
    std::string _key;
};

// Parses with nlohmann's own parser, refusing nesting deeper than MAX_JSON_DEPTH like the
// builder: for texts the quick path does not take, so that the error is the one Json::parse
// reports, at its place in the text as given.
Json parse_plainly(std::string_view text)
{
    const Json::parser_callback_t refuse_deep = [](int depth, Json::parse_event_t event, Json &) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= int(MAX_JSON_DEPTH))
            throw Json::parse_error::create(
                101, 0, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels",
                nullptr);
        return true;
    };
    return Json::parse(text.data(), text.data() + text.size(), refuse_deep);
}

Json parse_with(std::string_view text, ArrayItemFilter *filter)
{
    Skimmed skimmed = skim(text);
    DomBuilder builder(skimmed.strings, filter);
    if (Json::sax_parse(skimmed.text, &builder) && builder.met_all_strings())
        return builder.take_result();
    // Malformed: the plain parser reports where.
    Json parsed = parse_plainly(text);
    return filter && parsed.is_array() ? filter_items(std::move(parsed), *filter) : parsed;
}

} // namespace

Json parse_json(std::string_view text)
{
    return parse_with(text, nullptr);
}

Json parse_json(std::string_view text, ArrayItemFilter &filter)
{
    return parse_with(text, &filter);
}

Json filter_items(Json items, ArrayItemFilter &filter)
{
    Json kept = Json::array();
    for (Json &item : items) {
        if (filter.full())
            filter.skipped();
        else if (filter.keep(item))
            kept.push_back(std::move(item));
    }
    return kept;
}

Json parse_json_or_discarded(std::string_view text)
{
    try {
        return parse_json(text);
    } catch (const Json::exception &) {
        return Json(Json::value_t::discarded);
    }
}

} // namespace api
