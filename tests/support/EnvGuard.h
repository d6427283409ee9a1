#pragma once

#include <QByteArray>

// Sets an environment variable for the life of the guard, then restores its old state.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *_name;
    QByteArray _old_value;
    bool _was_set;
};
