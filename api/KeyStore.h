#pragma once

#include <QByteArray>
#include <optional>

namespace api {

inline constexpr int AES_KEY_SIZE = 32;

// The payload key bytes: those of TARVELO_PAYLOAD_KEY in the environment when it is set;
// otherwise the build's key, which the program holds in scrambled form only. That form is
// unscrambled and read as UTF-8 text; bytes that are not UTF-8 are the setting's direct value,
// taken as they are. An unusable setting, or a build without a key, gives an empty key.
QByteArray get_aes_key();

// Byte i of `scrambled` XOR (base XOR i mod 256), read as UTF-8 text; nothing when the input is
// empty or the result is not valid UTF-8.
std::optional<QByteArray> unscramble_key(const QByteArray &scrambled, unsigned char base);

} // namespace api
