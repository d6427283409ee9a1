# A small disk of its own, filled to the last byte by the test.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/SmallDisk.cmake)
tarvelo_run_on_small_disk(${TEST_NAME} 256)
