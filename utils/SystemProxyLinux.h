#pragma once

// The GNOME path of the system proxy, through the gsettings tool.
namespace system_proxy {

// Manual mode with HTTP and SOCKS pointed at the local inbounds, or mode "none". Never throws;
// failures are logged.
void set_proxy_linux(bool enable);

// True when the GNOME proxy holds exactly what switching on writes (manual mode, HTTP on
// 127.0.0.1:10809, SOCKS on 127.0.0.1:10808). Throws std::runtime_error when gsettings cannot
// be run.
bool linux_proxy_is_ours();

} // namespace system_proxy
