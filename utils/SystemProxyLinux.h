#pragma once

// The GNOME path of the system proxy, through the gsettings tool.
namespace system_proxy {

// Manual mode with HTTP and SOCKS pointed at the local inbounds, or mode "none". Never throws;
// failures are logged.
void set_proxy_linux(bool enable);

} // namespace system_proxy
