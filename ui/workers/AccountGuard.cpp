/*
 * Compares the token saved at construction with the one held now.
 */
#include "ui/workers/AccountGuard.h"

#include "api/ApiClient.h"

AccountGuard::AccountGuard() : _token(api::token()) {}

bool AccountGuard::is_current() const
{
    return api::token() == _token;
}
