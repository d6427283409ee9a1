#include "api/KeyStore.h"

#include "BuildSettings.h"
#include "api/DeploymentSettings.h"
#include "api/Hex.h"
#include "api/Utf8.h"

#include <cstddef>
#include <string_view>

namespace api {
namespace {

constexpr unsigned char SCRAMBLE_BASE = TARVELO_BUILD_PAYLOAD_KEY_BASE;
constexpr int BUILD_KEY_SIZE = TARVELO_BUILD_PAYLOAD_KEY_SIZE;
static_assert(BUILD_KEY_SIZE == 0 || BUILD_KEY_SIZE == AES_KEY_SIZE);

// Only the scrambled form is in the program. Volatile: read at run time, so that the compiler
// cannot fold the unscrambling and leave the key itself in the binary.
const volatile unsigned char SCRAMBLED_BUILD_KEY[BUILD_KEY_SIZE + 1] =
    TARVELO_BUILD_PAYLOAD_KEY_SCRAMBLED;

// The mask changes with the position: index 3 with base 0xA7 gives 0xA4. XOR undoes itself, so the
// same mask restores the byte.
constexpr unsigned char mask_at(std::size_t i, unsigned char base)
{
    return static_cast<unsigned char>(base ^ (i % 256));
}

QByteArray scrambled_build_key()
{
    QByteArray scrambled(BUILD_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < BUILD_KEY_SIZE; ++i)
        scrambled[i] = static_cast<char>(SCRAMBLED_BUILD_KEY[i]);
    return scrambled;
}

// The bytes without the UTF-8 reading: the build setting's direct value.
QByteArray unscrambled_bytes(const QByteArray &scrambled, unsigned char base)
{
    QByteArray key(scrambled.size(), Qt::Uninitialized);
    for (int i = 0; i < scrambled.size(); ++i) {
        key[i] = static_cast<char>(static_cast<unsigned char>(scrambled[i]) ^
                                   mask_at(static_cast<std::size_t>(i), base));
    }
    return key;
}

QByteArray decode_hex_key(const QByteArray &hex)
{
    if (hex.size() != 2 * AES_KEY_SIZE)
        return {};
    for (const char c : hex) {
        // A byte that is no ASCII character is no digit either.
        if (api::hex_digit(static_cast<unsigned char>(c)) < 0)
            return {};
    }
    return QByteArray::fromHex(hex);
}

} // namespace

std::optional<QByteArray> unscramble_key(const QByteArray &scrambled, unsigned char base)
{
    if (scrambled.isEmpty())
        return std::nullopt;
    const QByteArray key = unscrambled_bytes(scrambled, base);
    if (!is_valid_utf8(std::string_view(key.constData(), static_cast<std::size_t>(key.size()))))
        return std::nullopt;
    return key;
}

QByteArray get_aes_key()
{
    const QByteArray setting = settings::payload_key_hex();
    if (!setting.isEmpty())
        return decode_hex_key(setting);
    const QByteArray scrambled = scrambled_build_key();
    if (scrambled.isEmpty())
        return {};
    if (const auto key = unscramble_key(scrambled, SCRAMBLE_BASE))
        return *key;
    return unscrambled_bytes(scrambled, SCRAMBLE_BASE);
}

} // namespace api
