/*
 * Saves both the value and whether it was set, as an empty variable differs from an unset one.
 */
#include "support/EnvGuard.h"

#include <QtGlobal>

EnvGuard::EnvGuard(const char *name, const QByteArray &value)
    : _name(name), _old_value(qgetenv(name)), _was_set(qEnvironmentVariableIsSet(name))
{
    qputenv(_name, value);
}

EnvGuard::~EnvGuard()
{
    if (_was_set)
        qputenv(_name, _old_value);
    else
        qunsetenv(_name);
}
