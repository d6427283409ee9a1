/*
 * Times api::parse_nodes_response() on one prepared answer. The list is built, encrypted and
 * wrapped once, before the timed loop, so an iteration measures only turning the same body and key
 * back into nodes. A result that is an error or has the wrong size marks the run as failed, so
 * that a quick failure does not pass for a fast parse.
 */
#include "api/NodeListFilter.h"
#include "api/ServiceResponse.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

// The node-list answer as the client receives it: 5,000 node records (about 1 MB of JSON),
// encrypted and Base64-encoded, inside the service envelope. All are read; the first 2,000 are
// kept.
namespace {

// Must be at least api::NodeListFilter::MAX_NODES, or the size check in the benchmark fails.
constexpr int NODE_COUNT = 5000;

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

QByteArray node_list()
{
    const char *tags[] = {"JP", "HK", "US", "SG", "DE"};
    Json nodes = Json::array();
    for (int i = 0; i < NODE_COUNT; ++i) {
        const std::string host = "node" + std::to_string(i) + ".example.net";
        nodes.push_back(
            {{"id", i},
             {"url", "vless://0b5e1a3c-7d2f-4e8a-9c61-3f2b8d4e5a70@" + host +
                         ":443?encryption=none&security=tls&sni=" + host + "&type=ws&host=" + host +
                         "&path=%2Fray#%E6%97%A5%E6%9C%AC%20" + std::to_string(i)},
             {"tag", tags[i % 5]}});
    }
    return QByteArray::fromStdString(nodes.dump());
}

// AES-256-CBC with a fresh random IV, returned as the IV followed by the ciphertext. The key must
// hold 32 bytes: OpenSSL reads that many from the pointer without knowing the array's length.
QByteArray encrypt(const QByteArray &plain, const QByteArray &key)
{
    QByteArray iv(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), iv.size());
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // CBC padding adds 1 to 16 bytes, so one spare block is enough: 32 bytes of text become 48.
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1 ||
        EVP_EncryptUpdate(context.get(), bytes, &written,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          plain.size()) != 1 ||
        EVP_EncryptFinal_ex(context.get(), bytes + written, &last) != 1)
        throw std::runtime_error("encryption failed");
    // Drops the unused tail: 20 bytes of text get a 36-byte buffer but give 32 bytes of
    // ciphertext.
    out.resize(written + last);
    return iv + out;
}

void BM_get_nodes_response(benchmark::State &state)
{
    const QByteArray key =
        QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdeffedcba9876543210");
    const QByteArray plain = node_list();
    const QByteArray body = R"({"code":200,"msg":"ok","data":")" +
                            encrypt(plain, key).toBase64(QByteArray::Base64UrlEncoding) + "\"}";
    for (auto _ : state) {
        ApiResult result = api::parse_nodes_response(body, 200, key);
        if (!is_success(result) ||
            std::get<ApiSuccess>(result).data.size() != api::NodeListFilter::MAX_NODES)
            state.SkipWithError("the node list did not decode");
        // Keeps the optimizer from discarding the parsed result.
        benchmark::DoNotOptimize(result);
    }
    state.counters["payload_bytes"] = static_cast<double>(plain.size());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

} // namespace

BENCHMARK(BM_get_nodes_response)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
