/*
 * Implements the settings store on the Win32 registry and WinINet. Opening yields an object that
 * owns the key handle and reads or writes typed values through it until it is destroyed. Failing
 * system calls become exceptions carrying the system's message and the error number, except that a
 * value which does not exist is reported as no value.
 */
#include "tunnel/proxy/SystemProxy_win32.h"

#include "api/Json.h"

#include <windows.h>
#include <wininet.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace system_proxy {
namespace {

const wchar_t SUBKEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// WinINet's own codes (12000 and up) have no text in the system's table, so the number is
// always given too.
std::runtime_error win32_error(const QString &what, DWORD code)
{
    return std::runtime_error(json::to_std(what) + ": " +
                              std::system_category().message(static_cast<int>(code)) + " (error " +
                              std::to_string(code) + ")");
}

// Registry functions return their error code directly, so the result itself is tested and
// GetLastError is not asked.
void check(LONG result, const QString &what)
{
    if (result != ERROR_SUCCESS)
        throw win32_error(what, static_cast<DWORD>(result));
}

class Win32Key final : public InternetSettingsKey
{
public:
    explicit Win32Key(HKEY key) : _key(key) {}
    ~Win32Key() override { RegCloseKey(_key); }
    // A copy would close the same handle a second time.
    Win32Key(const Win32Key &) = delete;
    Win32Key &operator=(const Win32Key &) = delete;

    std::optional<RegistryValue> read(const QString &name) override
    {
        const std::wstring wname = name.toStdWString();
        DWORD kind = 0;
        DWORD size = 0;
        // With no buffer, this call only reports the type and the size in bytes. The type picks
        // the reader below, and the size sets how large the text buffer must be.
        const LONG probe = RegQueryValueExW(_key, wname.c_str(), nullptr, &kind, nullptr, &size);
        if (probe == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        check(probe, QStringLiteral("reading ") + name);
        switch (kind) {
        case REG_DWORD:
            return RegistryValue::from_dword(read_dword(wname, name));
        case REG_SZ:
            return RegistryValue::from_text(read_text(wname, name, size));
        case REG_EXPAND_SZ:
            // Kept unexpanded, so that it is given back exactly as it was.
            return RegistryValue::from_text(read_text(wname, name, size),
                                            RegistryValue::Type::ExpandSz);
        // Throwing keeps an unsupported type apart from a missing value. Were it reported as
        // missing, a backup would record a default and restoring could overwrite the real data.
        default:
            throw std::runtime_error(json::to_std(name) + " has the registry type " +
                                     std::to_string(kind));
        }
    }

    void write(const QString &name, const RegistryValue &value) override
    {
        const std::wstring wname = name.toStdWString();
        if (value.type == RegistryValue::Type::Dword) {
            const DWORD dword = value.dword;
            check(RegSetValueExW(_key, wname.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE *>(&dword), sizeof dword),
                  QStringLiteral("writing ") + name);
            return;
        }
        const std::wstring text = value.text.toStdWString();
        // The size is in bytes and includes the ending null: "abc" takes (3 + 1) * 2 = 8, and
        // empty text still writes 2.
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        const DWORD kind = value.type == RegistryValue::Type::ExpandSz ? REG_EXPAND_SZ : REG_SZ;
        check(RegSetValueExW(_key, wname.c_str(), 0, kind,
                             reinterpret_cast<const BYTE *>(text.c_str()), bytes),
              QStringLiteral("writing ") + name);
    }

private:
    DWORD read_dword(const std::wstring &wname, const QString &name)
    {
        DWORD value = 0;
        // Tells the call how much room there is; stored data longer than four bytes makes it fail,
        // and check throws.
        DWORD size = sizeof value;
        check(RegQueryValueExW(_key, wname.c_str(), nullptr, nullptr,
                               reinterpret_cast<BYTE *>(&value), &size),
              QStringLiteral("reading ") + name);
        return value;
    }

    QString read_text(const std::wstring &wname, const QString &name, DWORD size)
    {
        // One spare character: a stored string need not end in a null.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        // "abc" stored without a null has 6 bytes, so the buffer holds 4 characters and the last
        // stays null, which is where the conversion below stops. If the value has grown since its
        // size was read, the call fails with ERROR_MORE_DATA and check throws.
        DWORD bytes = size;
        check(RegQueryValueExW(_key, wname.c_str(), nullptr, nullptr,
                               reinterpret_cast<BYTE *>(buffer.data()), &bytes),
              QStringLiteral("reading ") + name);
        return QString::fromWCharArray(buffer.data());
    }

    HKEY _key;
};

} // namespace

std::unique_ptr<InternetSettingsKey> Win32InternetSettings::open(Access access)
{
    HKEY key = nullptr;
    // A key opened for reading cannot write, and KEY_WRITE does not include the right to query
    // values, so callers must ask for the access they use.
    const REGSAM rights = access == Access::Read ? KEY_READ : KEY_WRITE;
    check(RegOpenKeyExW(HKEY_CURRENT_USER, SUBKEY, 0, rights, &key),
          QStringLiteral("opening Internet Settings"));
    return std::make_unique<Win32Key>(key);
}

void Win32InternetSettings::set_option(quint32 option)
{
    // Unlike the registry calls, this one returns FALSE on failure and leaves the code in
    // GetLastError.
    if (!InternetSetOptionW(nullptr, option, nullptr, 0))
        throw win32_error(QStringLiteral("InternetSetOptionW(%1)").arg(option), GetLastError());
}

std::unique_ptr<InternetSettingsStore> make_system_internet_settings()
{
    return std::make_unique<Win32InternetSettings>();
}

} // namespace system_proxy
