#include "api/ServiceResponse.h"

#include "api/JsonParse.h"
#include "api/NodeListFilter.h"
#include "api/PayloadCipher.h"
#include "api/ShownText.h"

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace api {
namespace {

QString text_of(const QByteArray &body)
{
    return QString::fromUtf8(body);
}

Json parse_object(const QByteArray &body)
{
    Json parsed = parse_json(std::string_view(body.constData(), std::size_t(body.size())));
    if (!parsed.is_object())
        throw std::invalid_argument("The answer is not a JSON object");
    return parsed;
}

QString message_of(const Json &body, const QString &default_message)
{
    const auto msg = body.find("msg");
    if (msg == body.end() || msg->is_null())
        return default_message;
    // The message may be shown to the user.
    if (!msg->is_string())
        return shown_text(json::to_qstring(msg->dump()));
    const QString text = json::to_qstring(msg->get_ref<const std::string &>());
    return text.isEmpty() ? default_message : shown_text(text);
}

// Takes the body by value so that the wanted part can be moved out of it; a large "data" is not
// copied.
Json data_of(Json body, Payload payload)
{
    if (payload == Payload::WholeBody)
        return body;
    const bool want_object = payload == Payload::DataObject;
    const auto data = body.find("data");
    if (data == body.end() || data->is_null())
        return want_object ? Json::object() : Json::array();
    if (want_object ? !data->is_object() : !data->is_array())
        throw std::invalid_argument("The answer's \"data\" has an unexpected type");
    return std::move(*data);
}

// Any empty value (null, "", [], {}, false, 0) means there are no nodes.
bool is_empty_value(const Json &value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return value.get_ref<const std::string &>().empty();
    if (value.is_array() || value.is_object())
        return value.empty();
    if (value.is_boolean())
        return !value.get<bool>();
    if (value.is_number())
        return value.get<double>() == 0.0;
    return false;
}

// The range test comes before the cast, which is undefined for a double outside int. 200.0 is
// accepted as 200, while 200.5 and 3000000000 throw. Callers pass only values above 0, so there is
// no lower bound here.
int checked_code(double value)
{
    if (value != std::floor(value) || value > INT_MAX)
        throw std::invalid_argument("The answer's \"code\" is not a valid result code");
    return static_cast<int>(value);
}

using Decryptor = std::function<std::string(std::string_view)>;

// The answer's buffers go as soon as the next step has what it needs: the body once parsed, the
// encrypted text once decrypted. A list near the answer's limit would otherwise be held three
// times over while it is parsed.
ApiResult nodes_result(QByteArray body, int status, const Decryptor &decrypt_payload)
{
    if (status < 0)
        return ApiError{-1, text_of(body)};
    try {
        Json parsed = parse_object(std::exchange(body, QByteArray()));
        const int code = _parse_code(parsed, status);
        if (code != 200)
            return ApiError{code, message_of(parsed, QStringLiteral("获取节点失败"))};
        const auto data = parsed.find("data");
        if (data == parsed.end() || is_empty_value(*data))
            return ApiSuccess{Json::array()};
        if (!data->is_string())
            throw std::invalid_argument("The node list payload is not a text");
        std::string plain = decrypt_payload(data->get_ref<const std::string &>());
        parsed = Json();
        // Only what is kept of a list is ever built: a list of any length that fits the answer
        // costs no more than its first usable nodes.
        NodeListFilter filter;
        Json nodes = parse_json(plain, filter);
        if (!nodes.is_array())
            throw std::invalid_argument("The decrypted node list is not a JSON array");
        filter.log_dropped(QStringLiteral("The service's node list"));
        return ApiSuccess{std::move(nodes)};
    } catch (const std::exception &error) {
        return ApiError{status, QString::fromUtf8(error.what())};
    }
}

} // namespace

int _parse_code(const Json &body, int status)
{
    const auto code = body.find("code");
    if (code == body.end() || code->is_null())
        return status;
    // The unsigned test has to come first: is_number_integer() is true for unsigned values too,
    // and one above the int64 range read as signed would turn negative and be replaced by the
    // status.
    if (code->is_number_unsigned()) {
        const auto value = code->get<std::uint64_t>();
        return value == 0 ? status : checked_code(static_cast<double>(value));
    }
    if (code->is_number_integer()) {
        const auto value = code->get<std::int64_t>();
        return value <= 0 ? status : checked_code(static_cast<double>(value));
    }
    if (code->is_number_float()) {
        const auto value = code->get<double>();
        return value <= 0 ? status : checked_code(value);
    }
    throw std::invalid_argument("The answer's \"code\" is not a number");
}

ApiResult parse_response(const QByteArray &body, int status, Payload payload,
                         const QString &default_message)
{
    if (status < 0)
        return ApiError{-1, text_of(body)};
    try {
        Json parsed = parse_object(body);
        const int code = _parse_code(parsed, status);
        if (code != 200)
            return ApiError{code, message_of(parsed, default_message)};
        return ApiSuccess{data_of(std::move(parsed), payload)};
    } catch (const std::exception &) {
        // An answer that is not JSON, such as a proxy's HTML page with status 502, is thus shown
        // as it came.
        return ApiError{status, text_of(body)};
    }
}

ApiResult parse_nodes_response(QByteArray body, int status)
{
    return nodes_result(std::move(body), status,
                        [](std::string_view encoded) { return decrypt(encoded); });
}

ApiResult parse_nodes_response(QByteArray body, int status, const QByteArray &key)
{
    return nodes_result(std::move(body), status,
                        [&key](std::string_view encoded) { return decrypt(encoded, key); });
}

} // namespace api
