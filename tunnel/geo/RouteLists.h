#pragma once

#include "tunnel/geo/GeoFormat.h"

#include <QStringList>

#include <vector>

// The two lists the client keeps itself, whatever geo files it has.
namespace geo {

// What never goes through the node, in either mode: the private ranges, loopback and
// link-local, for IPv4 and IPv6. The shipped "geoip.dat" holds them as "PRIVATE".
QStringList private_ranges();

// The domestic services that go direct in "绕过大陆" (kept in the repository, built into the
// program), as the configuration's domain rules write them: "domain:taobao.com" for a name and
// every name below it, "full:x.example" for that name alone. The ".cn" suffix is one of them.
QStringList domestic_rules();
// The same as entries of a geosite list.
std::vector<Domain> domestic_domains();

} // namespace geo
