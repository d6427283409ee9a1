#include "tunnel/geo/RouteLists.h"

namespace geo {
namespace {

// Generated from geo-src/domestic.txt: one string literal per entry, as the file writes it.
constexpr const char *DOMESTIC_ENTRIES[] = {
#include "DomesticList.inc"
};

constexpr char FULL_PREFIX[] = "full:";

} // namespace

QStringList private_ranges()
{
    // Link-local holds printers, cameras and a router's set-up page; none of the ranges can be
    // reached from the node.
    return {QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
            QStringLiteral("192.168.0.0/16"), QStringLiteral("127.0.0.0/8"),
            QStringLiteral("169.254.0.0/16"), QStringLiteral("::1/128"),
            QStringLiteral("fc00::/7"),       QStringLiteral("fe80::/10")};
}

std::vector<Domain> domestic_domains()
{
    std::vector<Domain> domains;
    for (const char *entry : DOMESTIC_ENTRIES) {
        const QString text = QString::fromUtf8(entry);
        if (text.startsWith(QLatin1String(FULL_PREFIX)))
            domains.push_back({DomainType::Full, text.mid(int(sizeof FULL_PREFIX) - 1)});
        else
            domains.push_back({DomainType::Suffix, text});
    }
    return domains;
}

QStringList domestic_rules()
{
    QStringList rules;
    for (const Domain &domain : domestic_domains()) {
        rules.append((domain.type == DomainType::Full ? QStringLiteral("full:")
                                                      : QStringLiteral("domain:")) +
                     domain.value);
    }
    return rules;
}

} // namespace geo
