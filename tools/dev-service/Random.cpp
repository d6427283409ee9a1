/*
 * Draws bytes from OpenSSL and turns them into hexadecimal text, decimal digits or a UUID. A
 * failing generator throws, so a caller never gets the zero-filled buffer as a result.
 */
#include "Random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace devservice {
namespace {

std::vector<unsigned char> random_bytes(int count)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    if (RAND_bytes(bytes.data(), count) != 1)
        throw std::runtime_error("the random generator failed");
    return bytes;
}

std::string to_hex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

} // namespace

std::string random_hex(int bytes)
{
    return to_hex(random_bytes(bytes));
}

std::string random_digits(int count)
{
    std::string out;
    // Rejecting bytes of 250 and above keeps every digit equally likely.
    while (static_cast<int>(out.size()) < count) {
        for (const unsigned char b : random_bytes(count)) {
            // Of 256 byte values, 250 to 255 would give digits 0 to 5 an extra chance. Each pass
            // draws count bytes again, so the size check stops at the wanted length.
            if (b < 250 && static_cast<int>(out.size()) < count)
                out += static_cast<char>('0' + b % 10);
        }
    }
    return out;
}

std::string random_uuid()
{
    std::vector<unsigned char> b = random_bytes(16);
    // Sets the high half of byte 6 to 4 and the top two bits of byte 8 to binary 10, so the fourth
    // group starts with 8, 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    const std::string hex = to_hex(b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

} // namespace devservice
