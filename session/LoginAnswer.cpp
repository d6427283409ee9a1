/*
 * Reads single fields of service answers, giving an empty string or false when the body is not an
 * object or the field has an unexpected type.
 */
#include "session/LoginAnswer.h"

#include "api/Json.h"

namespace login_answer {

QString token_of(const Json &body)
{
    if (!body.is_object())
        return QString();
    const auto it = body.find("encrypted_token");
    if (it == body.end() || !it->is_string())
        return QString();
    return json::to_qstring(it->get<std::string>());
}

bool free_vip_due(const Json &me)
{
    if (!me.is_object())
        return false;
    const auto it = me.find("already_free_vip");
    // Null means due, but a missing key does not.
    return it != me.end() && (it->is_null() || (it->is_boolean() && !it->get<bool>()));
}

bool is_bound(const Json &me)
{
    if (!me.is_object())
        return false;
    const auto it = me.find("is_bind");
    return it != me.end() && it->is_boolean() && it->get<bool>();
}

} // namespace login_answer
