#pragma once

#include <QByteArray>

// Sets (or unsets) one environment variable for the life of the object, then restores it.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QByteArray &value);
    static EnvOverride unset(const char *name);
    ~EnvOverride();
    EnvOverride(EnvOverride &&other) noexcept;
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;
    EnvOverride &operator=(EnvOverride &&) = delete;

private:
    EnvOverride(const char *name);

    const char *_name;
    QByteArray _saved;
    bool _was_set;
    bool _active = true;
};
