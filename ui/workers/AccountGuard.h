#pragma once

#include <QString>

// The account a service call was started for, known by the access token of that moment (none
// when nobody was logged in). The call's result belongs to that account: once it has been
// logged out, or replaced by another login, the result must not change the session logged in
// now.
class AccountGuard
{
public:
    AccountGuard();

    bool is_current() const;

private:
    QString _token;
};
