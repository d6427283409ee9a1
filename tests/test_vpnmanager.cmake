# The stand-in core for child-process tests, and a private network for the fixed local ports.
tarvelo_test_starts(${TEST_NAME} tarvelo-fake-core)
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
# The core is pointed at the pair the build ships.
add_dependencies(${TEST_NAME} tarvelo_geo)
