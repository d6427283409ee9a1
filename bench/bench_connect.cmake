# Runs against the real core (v2ray behind the xray shim) and a local VLESS server; see
# scripts/bench-connect, which runs it in a private network namespace.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/VlessServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/PrivateDconf.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(${name} PRIVATE
    XRAY_SHIM_PATH="${CMAKE_SOURCE_DIR}/tools/xray-shim/xray")
# Connections use the shipped geo pair, and BM_CoreListen times the core with it.
add_dependencies(${name} tarvelo_geo)
