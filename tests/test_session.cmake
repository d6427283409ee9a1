# The device id on a file system that refuses file modes needs seccomp to stand in for one.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/Prerequisite.cmake)
tarvelo_test_has_prerequisites(${TEST_NAME})
