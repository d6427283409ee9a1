#pragma once

#include "tunnel/proxy/SystemProxyRegistry.h"

namespace system_proxy {

// The real Internet Settings key of the current user and WinINet's notification.
class Win32InternetSettings final : public InternetSettingsStore
{
public:
    std::unique_ptr<InternetSettingsKey> open(Access access) override;
    void set_option(quint32 option) override;
};

} // namespace system_proxy
