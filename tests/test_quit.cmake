# The real application and a driver of it that connects by itself, ended in every way, with the
# real core in a private network namespace.
tarvelo_test_starts(${TEST_NAME} tarvelo tarvelo-guard tarvelo-app-driver tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
