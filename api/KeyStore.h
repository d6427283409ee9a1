#pragma once

#include <QByteArray>
#include <optional>

namespace api {

inline constexpr int AES_KEY_SIZE = 32;

// The payload key bytes. The build keeps its key setting in scrambled form; that form is used
// while the setting in effect is the build's own. Otherwise (the environment overrides the
// setting, the build has no scrambled form, or it does not unscramble to UTF-8 text) the
// setting's direct value is used. An unusable setting gives an empty key.
QByteArray get_aes_key();

// Byte i of `scrambled` XOR (base XOR i mod 256), read as UTF-8 text; nothing when the input is
// empty or the result is not valid UTF-8.
std::optional<QByteArray> unscramble_key(const QByteArray &scrambled, unsigned char base);

} // namespace api
