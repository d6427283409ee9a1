/*
 * Turns a hexadecimal key into bytes and encrypts text with it into one printable string.
 * encrypt() builds the IV and the ciphertext in a single buffer, which base64_url() then encodes.
 * The stored key is only read, and each call makes its own cipher context.
 */
#include "PayloadCipher.h"

#include "OpenSslPtr.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace devservice {
namespace {

constexpr int IV_SIZE = 16;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string base64_url(const std::vector<unsigned char> &bytes)
{
    // Every 3 bytes, or part of them, become 4 characters, and EVP_EncodeBlock adds a null: 32
    // bytes need 4 * 11 + 1 = 45. The resize drops the null.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    for (char &c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

} // namespace

std::optional<PayloadCipher::Key> PayloadCipher::parse_key(const std::string &hex)
{
    Key key{};
    // Checking the length first keeps both indexes below in range.
    if (hex.size() != key.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        key[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return key;
}

PayloadCipher::PayloadCipher(const Key &key) : _key(key) {}

std::string PayloadCipher::encrypt(const std::string &plaintext) const
{
    // The extra room is for padding, which adds up to a whole block. A text of 20 bytes gives body
    // 16 and tail 16, so 48 bytes with the IV remain after the resize.
    std::vector<unsigned char> out(IV_SIZE + plaintext.size() + EVP_MAX_BLOCK_LENGTH);
    if (RAND_bytes(out.data(), IV_SIZE) != 1)
        throw std::runtime_error("the random generator failed");

    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int body = 0;
    int tail = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, _key.data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + IV_SIZE, &body,
                          reinterpret_cast<const unsigned char *>(plaintext.data()),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + IV_SIZE + body, &tail) == 1;
    if (!ok)
        throw std::runtime_error("AES-256-CBC encryption failed");
    out.resize(static_cast<size_t>(IV_SIZE + body + tail));
    return base64_url(out);
}

} // namespace devservice
