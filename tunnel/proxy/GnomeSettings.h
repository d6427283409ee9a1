#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace system_proxy {

// One of GNOME's proxy keys with its value. The key is "SCHEMA KEY"
// ("org.gnome.system.proxy.http port"), the value GVariant text as the gsettings tool prints it
// ("'manual'", "10809"), which is also how a kept snapshot holds it.
struct GnomeValue
{
    QString key;
    QString value;
};

// How the org.gnome.system.proxy keys and those of its child schemas are read and written.
// Every call may throw std::runtime_error.
class GnomeSettings
{
public:
    virtual ~GnomeSettings() = default;

    // The values of `keys`, in their order.
    virtual QStringList read(const QStringList &keys) = 0;
    // Writes all of `values` and returns once they are stored.
    virtual void write(const QList<GnomeValue> &values) = 0;
};

// In process through GIO where GIO knows the proxy schema; else through the gsettings tool.
std::unique_ptr<GnomeSettings> make_gnome_settings();

} // namespace system_proxy
