# The live counters are read in a private network namespace, where the test alone makes traffic.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
