# Through the real core, in a private network namespace whose resolv.conf names the test's own
# DNS server, which logs every name it is asked.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_with_private_resolver(${TEST_NAME})
