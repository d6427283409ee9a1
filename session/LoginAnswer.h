#pragma once

#include "api/JsonFwd.h"

#include <QString>

// Reading the parts of a login answer and of the user object that decide what follows a login.
namespace login_answer {

// The access token in a login or guest answer ("encrypted_token"); empty when missing.
QString token_of(const Json &body);
// The free membership is due when the account says it has not had it yet (false or null).
bool free_vip_due(const Json &me);
// Whether the account has a bound e-mail address ("is_bind"; false when absent).
bool is_bound(const Json &me);

} // namespace login_answer
