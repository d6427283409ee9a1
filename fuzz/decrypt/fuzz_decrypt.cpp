// The node list arrives encrypted from the account service; a hostile or broken answer must
// end in an error, never in a crash or in text that is not UTF-8.
//
// The first byte picks the mode: even, the rest is the payload text as received; odd, the rest
// is a plaintext that is encrypted here (with OpenSSL's own Base64-free EVP path and Qt's
// Base64) so that the whole way to the UTF-8 check is reached.
#include "api/PayloadCipher.h"
#include "fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace {

const QByteArray KEY = QByteArrayLiteral("0123456789abcdef0123456789ABCDEF");
const QByteArray IV = QByteArrayLiteral("fedcba9876543210");

// Qt's decoder as an independent judge of UTF-8.
bool is_utf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QByteArray encrypt(const QByteArray &plain)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    FUZZ_CHECK(ctx != nullptr);
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(KEY.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(IV.constData());
    auto *dest = reinterpret_cast<unsigned char *>(out.data());
    FUZZ_CHECK(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1);
    FUZZ_CHECK(EVP_EncryptUpdate(ctx.get(), dest, &written,
                                 reinterpret_cast<const unsigned char *>(plain.constData()),
                                 plain.size()) == 1);
    FUZZ_CHECK(EVP_EncryptFinal_ex(ctx.get(), dest + written, &final_written) == 1);
    out.truncate(written + final_written);
    return IV + out;
}

void check_received(const QByteArray &payload)
{
    try {
        const std::string plain = api::decrypt(payload.toStdString(), KEY);
        FUZZ_CHECK(is_utf8(QByteArray(plain.data(), int(plain.size()))));
    } catch (const std::invalid_argument &) {
        // The documented answer to a malformed payload.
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
