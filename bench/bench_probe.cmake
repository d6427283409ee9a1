# One measuring round through the real core (v2ray behind the xray shim) against a local VLESS
# server and a local HTTPS server; see scripts/bench-probe.
target_sources(${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/support/VlessServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/TestCertificates.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/OpensslCli.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${name} PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL)
target_compile_definitions(${name} PRIVATE
    XRAY_SHIM_PATH="${CMAKE_SOURCE_DIR}/tools/xray-shim/xray")
