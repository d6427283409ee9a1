#pragma once

namespace testenv {

// GNOME's settings as a desktop session keeps them: a private D-Bus session bus, dconf-service
// on it (started by the bus when first asked) and the dconf GSettings backend, with the store
// in the test home ($XDG_CONFIG_HOME/dconf). This process and every program it starts (the
// gsettings tool, the application, its guard) then share one store, and each sees the others'
// changes at once, as on a desktop. The one call a test program makes for it:
//     TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
// in initTestCase(), before anything reads GNOME's settings (GIO picks its backend and bus once
// per process). Later calls give the first call's answer. The bus lasts as long as this
// process and ends with it, however it ends: a program that has used the bus through GIO is
// sent SIGTERM when its bus goes away, as on a desktop. Without this call GIO keeps GNOME's
// settings in memory only (see TestEnv), and the proxy cannot be switched.
bool use_private_dconf();

} // namespace testenv
