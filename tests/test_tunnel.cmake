# End to end through the real tunnel core (Debian's v2ray behind the xray shim), in a private
# network namespace.
target_compile_definitions(${TEST_NAME} PRIVATE
    XRAY_SHIM_PATH="${CMAKE_SOURCE_DIR}/tools/xray-shim/xray")
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
