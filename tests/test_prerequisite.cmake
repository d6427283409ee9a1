# Runs a program whose tests need prerequisites, test_tunnel, where one is surely missing.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/Prerequisite.cmake)
tarvelo_test_starts(${TEST_NAME} test_tunnel)
target_compile_definitions(${TEST_NAME} PRIVATE
    TARVELO_SKIP_EXIT_CODE=${TARVELO_SKIP_EXIT_CODE}
    PROGRAM_WITH_PREREQUISITES_NAME="test_tunnel")
