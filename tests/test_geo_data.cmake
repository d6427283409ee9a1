# A trial start of the real core (Debian's v2ray behind the xray shim) on a free loopback port.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/Prerequisite.cmake)
tarvelo_test_has_prerequisites(${TEST_NAME})
# It reads back the pair the build ships.
add_dependencies(${TEST_NAME} tarvelo_geo)
