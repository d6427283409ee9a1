#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// What the Windows proxy logic needs of the registry and of WinINet, kept behind a small
// interface so that the logic runs and is tested on every system. Every call throws
// std::runtime_error on failure.
namespace system_proxy {

// One registry value of the two types the proxy settings use.
struct RegistryValue
{
    enum class Type
    {
        Dword, // REG_DWORD
        Sz,    // REG_SZ
    };

    Type type = Type::Sz;
    quint32 dword = 0;
    QString text;

    static RegistryValue from_dword(quint32 value) { return {Type::Dword, value, {}}; }
    static RegistryValue from_text(const QString &value) { return {Type::Sz, 0, value}; }

    // "1 (REG_DWORD)", "'text' (REG_SZ)"
    QString to_string() const;
    bool operator==(const RegistryValue &other) const;
    bool operator!=(const RegistryValue &other) const { return !(*this == other); }
};

// The open Internet Settings key of the current user; closed when destroyed.
class InternetSettingsKey
{
public:
    virtual ~InternetSettingsKey() = default;
    // Nothing when the value does not exist; a value of another type is an error.
    virtual std::optional<RegistryValue> read(const QString &name, RegistryValue::Type type) = 0;
    virtual void write(const QString &name, const RegistryValue &value) = 0;
};

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings and
// InternetSetOptionW.
class InternetSettingsStore
{
public:
    enum class Access
    {
        Read,
        Write,
    };

    static constexpr quint32 INTERNET_OPTION_REFRESH = 37;
    static constexpr quint32 INTERNET_OPTION_SETTINGS_CHANGED = 39;

    virtual ~InternetSettingsStore() = default;
    virtual std::unique_ptr<InternetSettingsKey> open(Access access) = 0;
    // InternetSetOptionW with no handle, the option, no buffer and length 0.
    virtual void set_option(quint32 option) = 0;
};

// The system's store on Windows; nothing elsewhere.
std::unique_ptr<InternetSettingsStore> make_system_internet_settings();

} // namespace system_proxy
