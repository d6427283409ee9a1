# End to end through the real tunnel core, in a private network namespace.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
# The stand-in core, for replacements that fail in a given way.
tarvelo_test_starts(${TEST_NAME} tarvelo-fake-core)
