#pragma once

#include <QString>

// The macOS path of the system proxy, through the networksetup tool.
namespace system_proxy {

// The network service to change, from the output of "networksetup -listnetworkserviceorder":
// the first numbered line naming Wi-Fi, Ethernet or 以太网, else "Wi-Fi".
QString choose_network_service(const QString &listing);

// Points the chosen service's web, secure web and SOCKS proxies at the local inbounds, or
// turns them off. Never throws; failures are logged.
void set_proxy_macos(bool enable);

// True when the chosen service's web and SOCKS proxies are on and point exactly at the local
// inbounds, as switching on leaves them. Throws std::runtime_error when networksetup fails.
bool macos_proxy_is_ours();

} // namespace system_proxy
