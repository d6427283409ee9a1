// Every answer of the account service, or of whatever sits between it and the client, goes
// through these functions: they must turn any status and body into a result, never throw, and
// never deliver a value nesting deeper than the limit (the client copies and compares them).
//
// Input: two bytes of HTTP status (-1, a transport failure, included), one byte choosing what a
// successful call delivers, then the body.
#include "api/JsonParse.h"
#include "api/ServiceResponse.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/JsonDepth.h"

#include <cstdint>
#include <cstdio>
#include <exception>

namespace {

const QByteArray KEY = QByteArrayLiteral("0123456789abcdef0123456789ABCDEF");
const QString DEFAULT_MESSAGE = QStringLiteral("获取用户信息失败");

void check_result(const ApiResult &result, api::Payload payload, const QByteArray &body, int status)
{
    if (status < 0) {
        const auto *error = std::get_if<ApiError>(&result);
        FUZZ_CHECK(error && error->code == -1 && error->message == QString::fromUtf8(body));
        return;
    }
    if (const auto *success = std::get_if<ApiSuccess>(&result)) {
        FUZZ_CHECK(fuzz_json::depth_of(success->data) <= api::MAX_JSON_DEPTH);
        if (payload == api::Payload::DataObject)
            FUZZ_CHECK(success->data.is_object());
        else if (payload == api::Payload::DataArray)
            FUZZ_CHECK(success->data.is_array());
        else
            FUZZ_CHECK(success->data.is_object());
    } else {
        FUZZ_CHECK(std::get<ApiError>(result).code > 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int raw_status = (data[0] << 8 | data[1]) % 601;
    const int status = raw_status == 0 ? -1 : 99 + raw_status; // -1 or 100..699
    const auto payload = static_cast<api::Payload>(data[2] % 3);
    const QByteArray body(reinterpret_cast<const char *>(data + 3), int(size - 3));
    try {
        check_result(api::parse_response(body, status, payload, DEFAULT_MESSAGE), payload, body,
                     status);
        const ApiResult nodes = api::parse_nodes_response(body, status, KEY);
        if (const auto *success = std::get_if<ApiSuccess>(&nodes)) {
            FUZZ_CHECK(success->data.is_array());
            FUZZ_CHECK(fuzz_json::depth_of(success->data) <= api::MAX_JSON_DEPTH);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "escaped: %s\n", error.what());
        FUZZ_CHECK(!"a response threw");
    }
    return 0;
}
