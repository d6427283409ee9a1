# The real application and a driver of it that connects by itself, ended in every way, with the
# real core in a private network namespace.
tarvelo_test_starts(${TEST_NAME} TARVELO_APP_PATH tarvelo)
tarvelo_test_starts(${TEST_NAME} APP_DRIVER_PATH tarvelo-app-driver)
tarvelo_test_starts(${TEST_NAME} GUARD_PATH tarvelo-guard)
tarvelo_test_starts(${TEST_NAME} FAKE_CORE_PATH tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
