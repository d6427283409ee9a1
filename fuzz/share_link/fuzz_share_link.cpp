// Share links come from the account service's node list: any text may arrive.
#include "fuzz/FuzzCheck.h"
#include "tunnel/config/VlessConfig.h"

#include <cstdint>

namespace {

// The fields that define a connection are compared one by one; `id` is left out, and check_record
// separately demands that it is empty.
bool same(const VlessConfig &a, const VlessConfig &b)
{
    return a.name == b.name && a.uuid == b.uuid && a.server_address == b.server_address &&
           a.server_port == b.server_port && a.security == b.security && a.network == b.network &&
           a.sni == b.sni && a.fingerprint == b.fingerprint && a.public_key == b.public_key &&
           a.short_id == b.short_id && a.path == b.path && a.host == b.host && a.flow == b.flow &&
           a.insecure == b.insecure;
}

// Two refusals count as equal. Once the presence check has passed, an empty `a` means an empty
// `b`, so both are dereferenced only when both hold a record.
bool same(const std::optional<VlessConfig> &a, const std::optional<VlessConfig> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

void check_record(const VlessConfig &cfg)
{
    FUZZ_CHECK(cfg.id.isEmpty());
    FUZZ_CHECK(cfg.server_port > 0 && cfg.server_port <= 65535);
    FUZZ_CHECK(cfg.server_address == cfg.server_address.toLower());
    FUZZ_CHECK(cfg.security == cfg.security.toLower());
    FUZZ_CHECK(cfg.network == cfg.network.toLower());
    FUZZ_CHECK(!cfg.server_address.contains(QLatin1Char('[')));
    // An empty display name is accepted only for a record whose address is empty too.
    FUZZ_CHECK(!cfg.to_display_name().isEmpty() || cfg.server_address.isEmpty());
    FUZZ_CHECK(!cfg.to_string().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters here, so the parser is given a
    // well-formed string for any input.
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const std::optional<VlessConfig> parsed = VlessConfig::from_share_link(url);
    if (parsed)
        check_record(*parsed);

    // Surrounding white space and the case of the scheme never change the result.
    FUZZ_CHECK(same(parsed, VlessConfig::from_share_link(QStringLiteral(" \t") + url +
                                                         QStringLiteral("\r\n"))));
    const QString trimmed = url.trimmed();
    if (trimmed.startsWith(QLatin1String("vless://"), Qt::CaseInsensitive)) {
        const QString shouted = QStringLiteral("VlEsS://") + trimmed.mid(8);
        FUZZ_CHECK(same(parsed, VlessConfig::from_share_link(shouted)));
    } else {
        // Text without the scheme must be refused, not read as a bare address.
        FUZZ_CHECK(!parsed);
    }
    return 0;
}
