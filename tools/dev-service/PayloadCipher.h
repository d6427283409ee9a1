#pragma once

#include <array>
#include <optional>
#include <string>

namespace devservice {

// Encrypts the node list the way the client expects it: URL-safe Base64 (with "=" padding) of
// a random 16-byte IV followed by the AES-256-CBC ciphertext of the text, PKCS#7 padded.
class PayloadCipher
{
public:
    using Key = std::array<unsigned char, 32>;

    // The key from its 64-digit hexadecimal form; nothing for any other text.
    static std::optional<Key> parse_key(const std::string &hex);

    explicit PayloadCipher(const Key &key);

    std::string encrypt(const std::string &plaintext) const;

private:
    Key _key;
};

} // namespace devservice
