#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

namespace api {

// Decrypts an encrypted node-list payload: URL-safe Base64 (standard alphabet and missing "="
// accepted) of a 16-byte IV followed by AES-256-CBC ciphertext with PKCS#7 padding. Returns the
// plaintext, checked to be UTF-8. Throws std::invalid_argument on any malformed input.
// The first form uses the process's payload key, read once.
std::string decrypt(std::string_view encoded);
std::string decrypt(std::string_view encoded, const QByteArray &key);

} // namespace api
