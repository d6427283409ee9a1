/*
 * Keeps registry values in a map and logs each operation as text, so a test can check the order of
 * calls. Keys from open() refer back to the store, which must outlive them. Reads, writes, opens
 * and options pass through record() before they take effect, so an injected failure leaves the
 * values unchanged.
 */
#include "support/MemoryInternetSettings.h"

#include <stdexcept>

using system_proxy::RegistryValue;

namespace {

class MemoryKey final : public system_proxy::InternetSettingsKey
{
public:
    explicit MemoryKey(MemoryInternetSettings &store) : _store(store) {}
    // Appends directly instead of using record(): an exception leaving a destructor would end the
    // program.
    ~MemoryKey() override { _store.calls.append(QStringLiteral("close")); }
    MemoryKey(const MemoryKey &) = delete;
    MemoryKey &operator=(const MemoryKey &) = delete;

    std::optional<RegistryValue> read(const QString &name) override
    {
        _store.record(QStringLiteral("read ") + name);
        const auto it = _store.values.constFind(name);
        if (it == _store.values.constEnd())
            return std::nullopt;
        return *it;
    }

    void write(const QString &name, const RegistryValue &value) override
    {
        _store.record(QStringLiteral("write ") + name);
        _store.values.insert(name, value);
    }

private:
    MemoryInternetSettings &_store;
};

} // namespace

std::unique_ptr<system_proxy::InternetSettingsKey> MemoryInternetSettings::open(Access access)
{
    record(access == Access::Read ? QStringLiteral("open Read") : QStringLiteral("open Write"));
    return std::make_unique<MemoryKey>(*this);
}

void MemoryInternetSettings::set_option(quint32 option)
{
    record(QStringLiteral("option %1").arg(option));
}

void MemoryInternetSettings::record(const QString &call)
{
    calls.append(call);
    if (!fail_on.contains(call))
        return;
    // Forgetting the call lets a retry through: the first "option 39" throws, the second succeeds.
    if (fail_once)
        fail_on.remove(call);
    throw std::runtime_error("injected failure: " + call.toStdString());
}
