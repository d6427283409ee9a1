# Builds the geo pair shipped with the application into the build's geo/ folder, where programs
# run from the build tree find it (app_location::find), and installs it beside the executable.
# The mainland's ranges come from Debian's geoip-database (read through libGeoIP), the names
# from geo-src/domestic.txt; nothing is downloaded.
set(GEOIP_DATABASE_DIR /usr/share/GeoIP CACHE PATH "Folder of geoip-database's GeoIP.dat")
set(TARVELO_GEO_DIR ${CMAKE_BINARY_DIR}/geo)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBGEOIP REQUIRED IMPORTED_TARGET geoip)

add_executable(tarvelo-geodata ${CMAKE_SOURCE_DIR}/tools/geodata/main.cpp)
target_link_libraries(tarvelo-geodata PRIVATE tarvelo_core PkgConfig::LIBGEOIP)

set(geo_outputs ${TARVELO_GEO_DIR}/geoip.dat ${TARVELO_GEO_DIR}/geosite.dat)
add_custom_command(OUTPUT ${geo_outputs}
    # A sanitizer build runs the generator too; libGeoIP's own allocations are not ours to check.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
        $<TARGET_FILE:tarvelo-geodata> ${GEOIP_DATABASE_DIR}/GeoIP.dat
        ${GEOIP_DATABASE_DIR}/GeoIPv6.dat ${TARVELO_GEO_DIR}
    DEPENDS tarvelo-geodata ${GEOIP_DATABASE_DIR}/GeoIP.dat ${GEOIP_DATABASE_DIR}/GeoIPv6.dat
        ${TARVELO_DOMESTIC_LIST}
    COMMENT "Geo data: geoip.dat, geosite.dat" VERBATIM)
add_custom_target(tarvelo_geo ALL DEPENDS ${geo_outputs})
