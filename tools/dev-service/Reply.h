#pragma once

#include "Json.h"

#include <string>

namespace devservice {

// The outcome of one service call: the envelope's "code" and "msg" plus the members that
// follow them ("data", "encrypted_token", ...). The HTTP status mirrors the code.
struct Reply
{
    int code = 200;
    std::string msg;
    Json fields = Json::object();

    static Reply ok(std::string msg, Json fields = Json::object())
    {
        return Reply{200, std::move(msg), std::move(fields)};
    }
    static Reply fail(int code, std::string msg)
    {
        return Reply{code, std::move(msg), Json::object()};
    }
    static Reply with_data(std::string msg, Json data)
    {
        return ok(std::move(msg), Json{{"data", std::move(data)}});
    }

    bool is_ok() const { return code == 200; }

    Json envelope() const
    {
        Json body = {{"code", code}, {"msg", msg}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            body[it.key()] = it.value();
        return body;
    }
};

} // namespace devservice
