/*
 * Supplies the AES key as raw bytes from a hexadecimal setting. If the setting equals the build's
 * value, the key is restored from an array masked at compile time; otherwise the text is decoded
 * at run time. Both directions use mask_at, so base and index must agree. A malformed setting
 * gives an empty array.
 */
#include "api/KeyStore.h"

#include "BuildSettings.h"
#include "api/DeploymentSettings.h"
#include "api/Utf8.h"

#include <array>
#include <string_view>

namespace api {
namespace {

constexpr unsigned char SCRAMBLE_BASE = 0xA7;
constexpr std::string_view BUILD_KEY_HEX = TARVELO_BUILD_PAYLOAD_KEY;

constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The mask changes with the position: index 3 with base 0xA7 gives 0xA4. XOR undoes itself, so the
// same mask restores the byte.
constexpr unsigned char mask_at(std::size_t i, unsigned char base)
{
    return static_cast<unsigned char>(base ^ (i % 256));
}

struct ScrambledKey
{
    std::array<unsigned char, AES_KEY_SIZE> bytes{};
    bool present = false;
};

// The compiler scrambles the build's key setting; the key store reads it back from this list.
constexpr ScrambledKey scramble_build_key()
{
    ScrambledKey key;
    // A wrong length or a non-hex digit leaves present false, which sends get_aes_key to the
    // run-time decoding.
    if (BUILD_KEY_HEX.size() != 2 * AES_KEY_SIZE)
        return key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        const int high = hex_digit(BUILD_KEY_HEX[2 * i]);
        const int low = hex_digit(BUILD_KEY_HEX[2 * i + 1]);
        if (high < 0 || low < 0)
            return ScrambledKey{};
        key.bytes[i] = static_cast<unsigned char>((high << 4 | low) ^ mask_at(i, SCRAMBLE_BASE));
    }
    key.present = true;
    return key;
}

constexpr ScrambledKey SCRAMBLED_BUILD_KEY = scramble_build_key();

QByteArray decode_hex_key(const QByteArray &hex)
{
    if (hex.size() != 2 * AES_KEY_SIZE)
        return {};
    // Checked first because fromHex skips invalid characters and would return a shorter key.
    for (const char c : hex) {
        if (hex_digit(c) < 0)
            return {};
    }
    return QByteArray::fromHex(hex);
}

} // namespace

std::optional<QByteArray> unscramble_key(const QByteArray &scrambled, unsigned char base)
{
    if (scrambled.isEmpty())
        return std::nullopt;
    QByteArray key(scrambled.size(), Qt::Uninitialized);
    for (int i = 0; i < scrambled.size(); ++i) {
        key[i] = static_cast<char>(static_cast<unsigned char>(scrambled[i]) ^
                                   mask_at(static_cast<std::size_t>(i), base));
    }
    if (!is_valid_utf8(std::string_view(key.constData(), static_cast<std::size_t>(key.size()))))
        return std::nullopt;
    return key;
}

QByteArray get_aes_key()
{
    const QByteArray setting = settings::payload_key_hex();
    const bool build_setting =
        setting == QByteArray(BUILD_KEY_HEX.data(), static_cast<int>(BUILD_KEY_HEX.size()));
    if (build_setting && SCRAMBLED_BUILD_KEY.present) {
        const QByteArray scrambled(reinterpret_cast<const char *>(SCRAMBLED_BUILD_KEY.bytes.data()),
                                   AES_KEY_SIZE);
        if (const auto key = unscramble_key(scrambled, SCRAMBLE_BASE))
            return *key;
    }
    // Also reached when the unscrambled bytes are not valid UTF-8; decoding the same setting then
    // gives the same key.
    return decode_hex_key(setting);
}

} // namespace api
