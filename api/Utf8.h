#pragma once

#include <QString>

#include <string_view>

namespace api {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// UTF-8 by the same rules, with one U+FFFD for each maximal invalid subsequence: the
// replacement practice of the Unicode standard and of web browsers (QString::fromUtf8 puts one
// per byte).
QString decode_utf8(std::string_view bytes);

} // namespace api
