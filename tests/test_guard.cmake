# The guard program and a stand-in core, in a private network namespace for the local ports.
tarvelo_test_starts(${TEST_NAME} tarvelo-guard tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
