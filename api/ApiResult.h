/*
 * Holds the outcome of a service call: JSON data on success, otherwise a code and a message.
 */
#pragma once

#include "api/Json.h"

#include <QString>
#include <variant>

// The result of every service call.
struct ApiSuccess
{
    Json data;
};

struct ApiError
{
    int code = -1;
    QString message;
};

using ApiResult = std::variant<ApiSuccess, ApiError>;

inline bool is_success(const ApiResult &result)
{
    return std::holds_alternative<ApiSuccess>(result);
}
