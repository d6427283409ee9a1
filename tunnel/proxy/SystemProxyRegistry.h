#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// What the Windows proxy logic needs of the registry and of WinINet, kept behind a small
// interface so that the logic runs and is tested on every system. Every call throws
// std::runtime_error on failure.
namespace system_proxy {

// One registry value of the types the proxy settings are found in.
struct RegistryValue
{
    enum class Type
    {
        Dword,    // REG_DWORD
        Sz,       // REG_SZ
        ExpandSz, // REG_EXPAND_SZ, kept as the text it holds
    };

    Type type = Type::Sz;
    quint32 dword = 0;
    QString text;

    static RegistryValue from_dword(quint32 value) { return {Type::Dword, value, {}}; }
    static RegistryValue from_text(const QString &value, Type type = Type::Sz)
    {
        return {type, 0, value};
    }

    // "REG_DWORD", "REG_SZ", "REG_EXPAND_SZ"
    QString type_name() const;
    // The number a switch holds, whether stored as a number or as text ("1"); none otherwise.
    std::optional<quint32> as_number() const;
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
    // The value with the type it is stored with; nothing when it does not exist. A value of a
    // type RegistryValue does not know is an error.
    virtual std::optional<RegistryValue> read(const QString &name) = 0;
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
