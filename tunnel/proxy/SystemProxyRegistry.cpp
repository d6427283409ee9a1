/*
 * Describes, converts and compares registry values in plain Qt code, and supplies the null store
 * used where there is no registry.
 */
#include "tunnel/proxy/SystemProxyRegistry.h"

namespace system_proxy {

QString RegistryValue::type_name() const
{
    switch (type) {
    case Type::Dword:
        return QStringLiteral("REG_DWORD");
    case Type::Sz:
        break;
    case Type::ExpandSz:
        return QStringLiteral("REG_EXPAND_SZ");
    }
    return QStringLiteral("REG_SZ");
}

std::optional<quint32> RegistryValue::as_number() const
{
    if (type == Type::Dword)
        return dword;
    bool ok = false;
    // " 1 " gives 1; empty text, "yes", "-1" and "4294967296" give none.
    const quint32 number = text.trimmed().toUInt(&ok);
    return ok ? std::optional<quint32>(number) : std::nullopt;
}

QString RegistryValue::to_string() const
{
    if (type == Type::Dword)
        return QStringLiteral("%1 (REG_DWORD)").arg(dword);
    return QStringLiteral("'") + text + QStringLiteral("' (") + type_name() + QStringLiteral(")");
}

bool RegistryValue::operator==(const RegistryValue &other) const
{
    if (type != other.type)
        return false;
    // Only the member that belongs to the type counts. The number 1 and the text "1" differ,
    // though as_number gives 1 for both.
    return type == Type::Dword ? dword == other.dword : text == other.text;
}

#if !defined(Q_OS_WIN)
std::unique_ptr<InternetSettingsStore> make_system_internet_settings()
{
    return nullptr;
}
#endif

} // namespace system_proxy
