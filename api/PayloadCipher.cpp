#include "api/PayloadCipher.h"

#include "api/KeyStore.h"
#include "api/Utf8.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <stdexcept>

namespace api {
namespace {

constexpr std::size_t IV_SIZE = 16;
constexpr std::size_t BLOCK_SIZE = 16;

constexpr signed char SKIP = -1;
constexpr signed char PAD = -2;

// Both Base64 alphabets map to the same values; "=" is padding; everything else is skipped.
constexpr std::array<signed char, 256> make_base64_table()
{
    std::array<signed char, 256> table{};
    for (auto &entry : table)
        entry = SKIP;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<signed char>(i);
        table['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(52 + i);
    table['-'] = table['+'] = 62;
    table['_'] = table['/'] = 63;
    table['='] = PAD;
    return table;
}

constexpr std::array<signed char, 256> BASE64 = make_base64_table();

// Decodes one Base64 text; runs of four data characters take a fast path.
std::string decode_base64(std::string_view text)
{
    // Three bytes for each four characters plus one spare group: 7 characters get 6 bytes and need
    // at most 5. The writes below are unchecked and rely on this bound.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char *write = out.data();
    const auto *read = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *const end = read + text.size();
    std::uint32_t group = 0;
    std::size_t count = 0;
    std::size_t padding = 0; // "=" characters seen
    const auto flush = [&write, &group] {
        write[0] = static_cast<char>(group >> 16);
        write[1] = static_cast<char>(group >> 8);
        write[2] = static_cast<char>(group);
        write += 3;
    };
    while (read < end) {
        // The fast path needs an empty group, so that the four characters form exactly one, and no
        // padding so far, so that data after "=" still reaches the check below.
        if (count % 4 == 0 && padding == 0 && end - read >= 4) {
            const int a = BASE64[read[0]], b = BASE64[read[1]], c = BASE64[read[2]],
                      d = BASE64[read[3]];
            // OR keeps the sign bit of a negative entry, so one test sends four characters with a
            // skipped or padding one among them to the slow path.
            if ((a | b | c | d) >= 0) {
                group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
                flush();
                read += 4;
                count += 4;
                continue;
            }
        }
        const signed char value = BASE64[*read++];
        if (value == PAD)
            ++padding;
        if (value < 0)
            continue;
        if (padding > 0)
            throw std::invalid_argument("Invalid Base64 payload: data after padding");
        // Bits of the previous group are not cleared: they shift up past the new ones, and the
        // casts to char drop them.
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count % 4 == 0)
            flush();
    }
    // A text whose length is not a multiple of 4 counts as if "=" had been appended.
    padding += (4 - text.size() % 4) % 4;
    const std::size_t rest = count % 4;
    if (rest == 1)
        throw std::invalid_argument("Invalid Base64 payload: incomplete group");
    if (rest != 0 && padding < 4 - rest)
        throw std::invalid_argument("Invalid Base64 payload: incorrect padding");
    // Two characters carry 12 bits, of which the top 8 are the byte: "QQ" (16, 16) gives 1040 >> 4
    // = 65, an "A". Three carry 18 bits and give two bytes.
    if (rest == 2) {
        *write++ = static_cast<char>(group >> 4);
    } else if (rest == 3) {
        *write++ = static_cast<char>(group >> 10);
        *write++ = static_cast<char>(group >> 2);
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Decrypts the IV and ciphertext in `payload` in place: the plaintext takes the payload's own
// memory, which on a long node list is the largest buffer of the answer.
std::string aes_256_cbc_decrypt(std::string payload, const QByteArray &key)
{
    if (key.size() != AES_KEY_SIZE)
        throw std::invalid_argument(
            "The payload key is not set: TARVELO_PAYLOAD_KEY needs 64 hexadecimal digits");
    if (payload.size() < IV_SIZE)
        throw std::invalid_argument("Invalid payload: shorter than the 16-byte IV");
    const std::size_t ciphertext_size = payload.size() - IV_SIZE;
    if (ciphertext_size == 0 || ciphertext_size % BLOCK_SIZE != 0)
        throw std::invalid_argument("Invalid payload: ciphertext is not a whole number of blocks");
    if (ciphertext_size > static_cast<std::size_t>(INT_MAX - BLOCK_SIZE))
        throw std::invalid_argument("Invalid payload: too large");

    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw std::runtime_error("Cannot create a cipher context");
    std::array<unsigned char, IV_SIZE> iv{};
    std::copy_n(payload.begin(), IV_SIZE, iv.begin());
    const auto *key_bytes = reinterpret_cast<const unsigned char *>(key.constData());
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key_bytes, iv.data()) != 1)
        throw std::runtime_error("Cannot start AES-256-CBC decryption");

    // The ciphertext moves to the front; OpenSSL decrypts in place when input and output are
    // the very same bytes.
    payload.erase(0, IV_SIZE);
    auto *data = reinterpret_cast<unsigned char *>(payload.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), data, &written, data, static_cast<int>(ciphertext_size)) !=
        1)
        throw std::invalid_argument("Invalid payload: decryption failed");
    int last = 0;
    if (EVP_DecryptFinal_ex(context.get(), data + written, &last) != 1)
        throw std::invalid_argument("Invalid payload: bad padding (wrong key or corrupted data)");
    payload.resize(static_cast<std::size_t>(written + last));
    return payload;
}

// The static local is initialised once, even with several threads calling, so a later change of
// the setting has no effect on this process.
const QByteArray &process_key()
{
    static const QByteArray key = get_aes_key();
    return key;
}

} // namespace

std::string decrypt(std::string_view encoded)
{
    return decrypt(encoded, process_key());
}

std::string decrypt(std::string_view encoded, const QByteArray &key)
{
    std::string plain = aes_256_cbc_decrypt(decode_base64(encoded), key);
    // A wrong key can produce acceptable padding by chance; this check can still catch the garbage
    // that results.
    if (!is_valid_utf8(plain))
        throw std::invalid_argument("Invalid payload: the plaintext is not UTF-8");
    return plain;
}

} // namespace api
