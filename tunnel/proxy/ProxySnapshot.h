#pragma once

#include "api/JsonFwd.h"

#include <QList>
#include <QString>

#include <optional>

namespace system_proxy {

// One proxy setting of the desktop as it was before switching on, in the desktop's own terms.
struct SavedSetting
{
    QString key;   // "org.gnome.system.proxy mode", "ProxyEnable", "web server", ...
    QString type;  // how the desktop stores it, where it has types ("REG_DWORD"); else empty
    QString value; // as the desktop's own tool shows it

    bool operator==(const SavedSetting &other) const
    {
        return key == other.key && type == other.type && value == other.value;
    }
    bool operator!=(const SavedSetting &other) const { return !(*this == other); }
};

// The user's own proxy settings, recorded before switching on: enough to put them back exactly.
// Without settings there is nothing of the user's to give back and the proxy is switched off.
struct ProxySnapshot
{
    QString desktop; // the backend that recorded it: "gnome", "kde", "macos" or "windows"
    QList<SavedSetting> settings;

    // The setting of that key, or null.
    const SavedSetting *find(const QString &key) const
    {
        for (const SavedSetting &setting : settings) {
            if (setting.key == key)
                return &setting;
        }
        return nullptr;
    }
    QString value_of(const QString &key) const
    {
        const SavedSetting *setting = find(key);
        return setting ? setting->value : QString();
    }

    bool operator==(const ProxySnapshot &other) const
    {
        return desktop == other.desktop && settings == other.settings;
    }
    bool operator!=(const ProxySnapshot &other) const { return !(*this == other); }
};

// {"desktop": "gnome", "settings": [{"key": ..., "type": ..., "value": ...}, ...]}, the form the
// snapshot is kept and passed on in. Anything else read back is not trusted at all.
Json snapshot_to_json(const ProxySnapshot &snapshot);
std::optional<ProxySnapshot> snapshot_from_json(const Json &json);

} // namespace system_proxy
