// The node list arrives encrypted from the account service; a hostile or broken answer must
// end in an error, never in a crash or in text that is not UTF-8, and a plaintext given back
// must be the one OpenSSL finds.
//
// The first byte picks the mode: even, the rest is the payload text as received, compared with
// a reference decryption through OpenSSL's EVP interface alone; odd, the rest is a plaintext
// that is encrypted here (with EVP and Qt's Base64, either alphabet) so that the whole way to
// the UTF-8 check is reached.
#include "api/PayloadCipher.h"
#include "fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

const QByteArray KEY = QByteArrayLiteral("0123456789abcdef0123456789ABCDEF");
const QByteArray IV = QByteArrayLiteral("fedcba9876543210");

// Qt's decoder as an independent judge of UTF-8.
bool is_utf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// AES-256-CBC with PKCS#7 padding under KEY, through EVP alone; nothing when OpenSSL refuses
// the input (a ciphertext that is not whole blocks, or bad padding).
std::optional<QByteArray> aes(bool encrypting, const char *iv, const QByteArray &input)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    FUZZ_CHECK(ctx != nullptr);
    QByteArray out(input.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    auto *dest = reinterpret_cast<unsigned char *>(out.data());
    FUZZ_CHECK(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char *>(KEY.constData()),
                                 reinterpret_cast<const unsigned char *>(iv),
                                 encrypting ? 1 : 0) == 1);
    FUZZ_CHECK(EVP_CipherUpdate(ctx.get(), dest, &written,
                                reinterpret_cast<const unsigned char *>(input.constData()),
                                input.size()) == 1);
    if (EVP_CipherFinal_ex(ctx.get(), dest + written, &final_written) != 1)
        return std::nullopt;
    out.truncate(written + final_written);
    return out;
}

QByteArray encrypt(const QByteArray &plain)
{
    const std::optional<QByteArray> ciphertext = aes(true, IV.constData(), plain);
    FUZZ_CHECK(ciphertext.has_value());
    return IV + *ciphertext;
}

bool is_base64_digit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_';
}

// Base64 in either alphabet, "=" padding optional: the form every service answer has.
bool is_plain_base64(const QByteArray &text)
{
    int padding = 0;
    while (padding < text.size() && text.at(text.size() - 1 - padding) == '=')
        ++padding;
    for (int i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_digit(text.at(i)))
            return false;
    }
    return padding == 0 || (padding <= 2 && text.size() % 4 == 0);
}

// The Base64 text as EVP_DecodeBlock reads it, with the URL-safe alphabet mapped onto the
// standard one, "=" and any other character left out, and the last group completed with zero
// bits; nothing when a single character is left over.
std::optional<QByteArray> reference_base64(const QByteArray &text)
{
    QByteArray digits;
    for (const char c : text) {
        if (c == '-')
            digits += '+';
        else if (c == '_')
            digits += '/';
        else if (is_base64_digit(c))
            digits += c;
    }
    const int rest = digits.size() % 4;
    if (rest == 1)
        return std::nullopt;
    const int length = digits.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1);
    digits.append(QByteArray((4 - rest) % 4, 'A'));
    QByteArray bytes(digits.size() / 4 * 3, '\0');
    FUZZ_CHECK(EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                               reinterpret_cast<const unsigned char *>(digits.constData()),
                               digits.size()) == bytes.size());
    bytes.truncate(length);
    return bytes;
}

// The payload decrypted by OpenSSL alone: its first 16 bytes are the IV.
std::optional<QByteArray> reference_decrypt(const QByteArray &payload)
{
    const std::optional<QByteArray> bytes = reference_base64(payload);
    if (!bytes || bytes->size() < IV.size())
        return std::nullopt;
    return aes(false, bytes->constData(), bytes->mid(IV.size()));
}

void check_received(const QByteArray &payload)
{
    std::optional<QByteArray> plain;
    try {
        const std::string result = api::decrypt(payload.toStdString(), KEY);
        plain = QByteArray(result.data(), int(result.size()));
    } catch (const std::invalid_argument &) {
        // The documented answer to a malformed payload.
    }
    const std::optional<QByteArray> reference = reference_decrypt(payload);
    if (plain) {
        FUZZ_CHECK(reference == plain);
        FUZZ_CHECK(is_utf8(*plain));
    } else if (is_plain_base64(payload)) {
        // Refused, though OpenSSL finds UTF-8 text in it.
        FUZZ_CHECK(!reference || !is_utf8(*reference));
    }
}

void check_round_trip(std::uint8_t flags, const QByteArray &plain)
{
    QByteArray::Base64Options options =
        (flags & 2) ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    if (flags & 4)
        options |= QByteArray::OmitTrailingEquals;
    const QByteArray payload = encrypt(plain).toBase64(options);
    bool decrypted = false;
    try {
        const std::string result = api::decrypt(payload.toStdString(), KEY);
        FUZZ_CHECK(QByteArray(result.data(), int(result.size())) == plain);
        decrypted = true;
    } catch (const std::invalid_argument &) {
    }
    FUZZ_CHECK(decrypted == is_utf8(plain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (data[0] & 1)
        check_round_trip(data[0], rest);
    else
        check_received(rest);
    return 0;
}
