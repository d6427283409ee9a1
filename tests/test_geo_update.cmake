# Trial starts through the real core, and one update through a connected tunnel: in a private
# network namespace, since the tunnel's ports are fixed.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
