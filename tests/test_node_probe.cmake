# Through the real core, in a private network namespace: its VLESS servers use fixed ports.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
