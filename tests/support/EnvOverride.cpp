/*
 * Saves a variable's state before changing it and puts it back at destruction, a duty that a move
 * hands on.
 */
#include "support/EnvOverride.h"

#include <QtGlobal>

EnvOverride::EnvOverride(const char *name)
    : _name(name), _saved(qgetenv(name)), _was_set(qEnvironmentVariableIsSet(name))
{}

EnvOverride::EnvOverride(const char *name, const QByteArray &value) : EnvOverride(name)
{
    qputenv(name, value);
}

EnvOverride EnvOverride::unset(const char *name)
{
    EnvOverride override(name);
    qunsetenv(name);
    return override;
}

EnvOverride::EnvOverride(EnvOverride &&other) noexcept
    : _name(other._name), _saved(other._saved), _was_set(other._was_set)
{
    // Otherwise the moved-from object would restore the variable while its new holder still lives.
    other._active = false;
}

EnvOverride::~EnvOverride()
{
    if (!_active)
        return;
    if (_was_set)
        qputenv(_name, _saved);
    else
        qunsetenv(_name);
}
