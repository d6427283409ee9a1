#pragma once

#include "tunnel/proxy/GnomeSettings.h"

namespace system_proxy {

// GNOME's proxy keys in process, through GIO's GSettings and whatever backend the session uses
// (dconf on a GNOME desktop). All keys of one write go to the backend as one change, and the
// write returns only once the backend has stored them, so a process may end right after it.
// Needs no GLib main loop, and may be used on any thread (one call at a time).
class GnomeSettingsGio final : public GnomeSettings
{
public:
    // Whether GIO knows the org.gnome.system.proxy schema here.
    static bool available();

    QStringList read(const QStringList &keys) override;
    void write(const QList<GnomeValue> &values) override;
};

} // namespace system_proxy
