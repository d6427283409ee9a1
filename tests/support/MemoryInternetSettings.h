#pragma once

#include "tunnel/proxy/SystemProxyRegistry.h"

#include <QMap>
#include <QSet>
#include <QStringList>

// An Internet Settings key in memory. Records every call ("open Read", "read ProxyEnable",
// "write ProxyServer", "close", "option 39") and throws on the calls named in fail_on.
class MemoryInternetSettings final : public system_proxy::InternetSettingsStore
{
public:
    QMap<QString, system_proxy::RegistryValue> values;
    QStringList calls;
    QSet<QString> fail_on;
    bool fail_once = false; // each call in fail_on fails only the first time

    std::unique_ptr<system_proxy::InternetSettingsKey> open(Access access) override;
    void set_option(quint32 option) override;

    // Records the call, then throws when it is one of fail_on.
    void record(const QString &call);
};
