# Recovery after the application died while connected: a stand-in core started detached, the
# soak driver as the application that is killed, the real core behind the xray shim, and a
# private network for the fixed local ports.
tarvelo_test_starts(${TEST_NAME} tarvelo-fake-core tarvelo-soak tarvelo-guard)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
