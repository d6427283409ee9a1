# The real application and its driver on a small disk of the test's own, through the real core:
# a private mount namespace and a private network at once.
tarvelo_test_starts(${TEST_NAME} tarvelo tarvelo-guard tarvelo-app-driver)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/SmallDisk.cmake)
tarvelo_run_on_small_disk(${TEST_NAME} 256 PRIVATE_NETWORK)
