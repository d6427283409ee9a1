/*
 * Checks payload decryption against the openssl command line, so that an independent
 * implementation supplies the encrypted input. Most tests build a payload from fixed hex keys and
 * IVs, pass it to api::decrypt() and compare the text or expect std::invalid_argument. The
 * one-argument decrypt takes its key from the TARVELO_PAYLOAD_KEY environment variable, which
 * initTestCase() sets once and the later tests rely on. Two further tests cover where a key comes
 * from: the XOR-scrambled form and the hex setting.
 */
#include "api/KeyStore.h"
#include "api/PayloadCipher.h"
#include "support/EnvOverride.h"
#include "support/OpensslCli.h"

#include <QtTest>

#include <stdexcept>

namespace {

// 64 hex digits make the 32 bytes of an AES-256 key; the IVs below have 32 digits for 16 bytes.
const QByteArray KEY_HEX = "6f1c0e9a4b27d3580c8ef1a2b9d4706e35c1f8a2d94b6e07a1c3f5e8092b4d6c";
const QByteArray OTHER_KEY_HEX = "a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabbccddeeff";
const QByteArray IV_HEX = "3c8f1a5d9e2b7c40a6d1e8f3b5c2a907";
// Bytes fb ef be ff ff ff encode as "++++////" in the standard alphabet.
const QByteArray PLUS_SLASH_IV_HEX = "fbefbeffffff00112233445566778899";

// The size is passed along with the pointer, so the text is not cut at a zero byte. The view
// borrows the bytes of the argument for the length of the call.
std::string decrypt_text(const QByteArray &encoded)
{
    return api::decrypt(std::string_view(encoded.constData(), encoded.size()));
}

} // namespace

class TestCipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qputenv("TARVELO_PAYLOAD_KEY", KEY_HEX); }

    void decrypts_openssl_payloads_data()
    {
        QTest::addColumn<QByteArray>("plain");
        // CBC padding adds at least one byte, so empty text still encrypts to one 16-byte block,
        // and the 16-byte text of the next row to two.
        QTest::newRow("empty text, one block of padding") << QByteArray();
        QTest::newRow("exactly 16 bytes, full padding block") << QByteArray("0123456789abcdef");
        QTest::newRow("Chinese text") << QStringLiteral("日本 东京 · 香港节点 🇭🇰").toUtf8();
        QTest::newRow("node list") << QByteArray(
            "[{\"id\":1,\"url\":\"vless://id@host:443?security=tls#JP\",\"tag\":\"JP\"}]");
    }

    void decrypts_openssl_payloads()
    {
        QFETCH(QByteArray, plain);
        const QByteArray encoded = openssl_cli::encrypt_payload(plain, KEY_HEX, IV_HEX);
        QCOMPARE(QByteArray::fromStdString(decrypt_text(encoded)), plain);
    }

    void accepts_encoding_variants()
    {
        const QByteArray plain = QStringLiteral("节点列表").toUtf8();

        const QByteArray padded = openssl_cli::encrypt_payload(plain, KEY_HEX, IV_HEX);
        // Makes sure there is padding to strip. The 12-byte text fills one 16-byte block; with the
        // 16-byte IV that is 32 bytes, or 44 Base64 characters ending in one "=".
        QVERIFY(padded.endsWith('='));
        QByteArray unpadded = padded;
        while (unpadded.endsWith('='))
            unpadded.chop(1);
        QCOMPARE(QByteArray::fromStdString(decrypt_text(unpadded)), plain);

        // `openssl base64` writes the standard alphabet wrapped at 64 columns.
        const QByteArray raw = openssl_cli::encrypt_aes_256_cbc(QByteArray(100, 'x') + plain,
                                                                KEY_HEX, PLUS_SLASH_IV_HEX);
        // The text is 112 bytes, which pads to 128; with the IV in front that is 144 bytes or 192
        // characters, enough to wrap into three lines of 64.
        const QByteArray standard = openssl_cli::run({QStringLiteral("base64")}, raw);
        // Without this check the comparison below could pass on a sample that has none of the
        // features it is meant to cover.
        QVERIFY(standard.contains('+') && standard.contains('/') && standard.contains('\n'));
        QCOMPARE(QByteArray::fromStdString(decrypt_text(standard)), QByteArray(100, 'x') + plain);
    }

    void rejects_malformed_payloads_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        // 32 bytes: the 16-byte IV, then one block of ciphertext. The rows below cut or extend it
        // at known places.
        const QByteArray block = openssl_cli::encrypt_aes_256_cbc("node list", KEY_HEX, IV_HEX);
        const auto url_safe = [](const QByteArray &raw) {
            return raw.toBase64(QByteArray::Base64UrlEncoding);
        };
        QTest::newRow("IV only, no ciphertext") << url_safe(block.left(16));
        QTest::newRow("ciphertext not a multiple of 16") << url_safe(block + "\x01\x02\x03\x04");
        QTest::newRow("ciphertext cut short") << url_safe(block.left(block.size() - 1));
        // The key, IV and text are fixed, so decryption gives the same garbage in each run and the
        // result cannot vary by chance.
        QTest::newRow("encrypted under another key")
            << openssl_cli::encrypt_payload("node list", OTHER_KEY_HEX, IV_HEX);
        // Decrypts correctly, but the byte ff cannot occur in UTF-8, so the refusal has to come
        // from the check of the text.
        QTest::newRow("plaintext not UTF-8")
            << openssl_cli::encrypt_payload("\xff\xfe nodes", KEY_HEX, IV_HEX);
        QTest::newRow("no Base64 characters at all") << QByteArray("!!!! ????");
        QTest::newRow("empty text") << QByteArray();
        // 48 bytes encode to exactly 64 characters without padding. The extra "A" holds six bits,
        // too few for a byte.
        QTest::newRow("one character past whole groups") << url_safe(block + block.mid(16)) + "A";
        // 17 bytes encode to 24 characters ending in "=", so the four letters come after the end
        // of the data.
        QTest::newRow("data after padding") << url_safe(block.left(17)) + "AAAA";
    }

    void rejects_malformed_payloads()
    {
        QFETCH(QByteArray, encoded);
        bool thrown = false;
        try {
            // Only std::invalid_argument counts as a refusal; an exception of another type is not
            // caught here.
            decrypt_text(encoded);
        } catch (const std::invalid_argument &error) {
            thrown = true;
            QVERIFY(std::string(error.what()).size() > 0);
        }
        QVERIFY2(thrown, encoded.constData());
    }

    void unscrambles_key_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ASCII key") << QByteArray("k3Y-for-the-node-list-0123456789") << true;
        QTest::newRow("UTF-8 key") << QStringLiteral("密钥-node-list-key-012345").toUtf8() << true;
        QTest::newRow("not UTF-8") << QByteArray::fromHex(KEY_HEX) << false;
        QTest::newRow("nothing stored") << QByteArray() << false;
    }

    void unscrambles_key()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, valid);
        const unsigned char base = 0x5C;
        QByteArray scrambled = plain;
        // Each byte is XORed with the base and its index, and the same operation undoes it. For
        // "k3Y", 6b becomes 6b ^ 5c = 37 and 33 becomes 33 ^ 5d = 6e. The remainder keeps the
        // index within one byte.
        for (int i = 0; i < scrambled.size(); ++i)
            scrambled[i] = static_cast<char>(scrambled[i] ^ (base ^ (i % 256)));

        const std::optional<QByteArray> key = api::unscramble_key(scrambled, base);
        QCOMPARE(key.has_value(), valid);
        // The optional is empty for the refused rows and must not be dereferenced there.
        if (valid)
            QCOMPARE(*key, plain);
    }

    void key_setting_from_environment_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("64 hex digits") << KEY_HEX << QByteArray::fromHex(KEY_HEX);
        QTest::newRow("upper case, spaces around") << "  " + OTHER_KEY_HEX.toUpper() + "\n"
                                                   << QByteArray::fromHex(OTHER_KEY_HEX);
        // An empty key is the expected answer to an unusable setting; get_aes_key() does not throw
        // for it.
        QTest::newRow("63 digits") << KEY_HEX.left(63) << QByteArray();
        QTest::newRow("not hexadecimal") << QByteArray(64, 'g') << QByteArray();
    }

    void key_setting_from_environment()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, key);
        const EnvOverride guard("TARVELO_PAYLOAD_KEY", setting);
        QCOMPARE(api::get_aes_key(), key);
    }

    void unusable_key_fails_decryption()
    {
        // The payload itself is sound, so the empty key is the only thing that can fail. The
        // message has to name the setting, which tells the user what to correct.
        const QByteArray encoded = openssl_cli::encrypt_payload("[]", KEY_HEX, IV_HEX);
        bool thrown = false;
        try {
            api::decrypt(encoded.toStdString(), QByteArray());
        } catch (const std::invalid_argument &error) {
            thrown = QByteArray(error.what()).contains("TARVELO_PAYLOAD_KEY");
        }
        QVERIFY(thrown);
    }
};

QTEST_GUILESS_MAIN(TestCipher)
#include "test_cipher.moc"
