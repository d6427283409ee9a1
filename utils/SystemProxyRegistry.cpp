/*
 * Describes and compares registry values, and gives a null settings store on systems other than
 * Windows.
 */
#include "utils/SystemProxyRegistry.h"

namespace system_proxy {

QString RegistryValue::to_string() const
{
    if (type == Type::Dword)
        return QStringLiteral("%1 (REG_DWORD)").arg(dword);
    return QStringLiteral("'%1' (REG_SZ)").arg(text);
}

bool RegistryValue::operator==(const RegistryValue &other) const
{
    if (type != other.type)
        return false;
    // Only the member that type selects counts; the other one is ignored.
    return type == Type::Dword ? dword == other.dword : text == other.text;
}

#if !defined(Q_OS_WIN)
std::unique_ptr<InternetSettingsStore> make_system_internet_settings()
{
    return nullptr;
}
#endif

} // namespace system_proxy
