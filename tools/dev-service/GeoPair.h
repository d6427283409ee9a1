#pragma once

#include <string>

namespace devservice {

// A small pair of geo files of the service's own, in the core's format (GeoIPList and
// GeoSiteList), for the client's geo data update in the demo and the tests: served at
// /geo/geoip.dat and /geo/geosite.dat, with their SHA-256 list at /geo/sha256sums.txt.
struct GeoPair
{
    std::string geoip;
    std::string geosite;
    std::string sums;

    // "PRIVATE" and "CN" addresses, a "CN" list of names.
    static GeoPair build();
};

} // namespace devservice
