# Tests that connect through the real tunnel core (Debian's v2ray behind the xray shim). They
# run in a private network namespace, since the core's local ports are fixed.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/NetNamespace.cmake)

# The unit finds the shim through XRAY_SHIM_PATH in TestPaths.h.
function(tarvelo_use_real_core target)
    tarvelo_run_in_private_network(${target})
endfunction()
