# The whole application read through AT-SPI from another process: on a virtual display, on a
# session bus of its own with the accessibility bus running, with the real tunnel core in a
# private network namespace.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
get_target_property(emulator ${TEST_NAME} CROSSCOMPILING_EMULATOR)
if(NOT emulator)
    set(emulator "")
endif()
set_property(TARGET ${TEST_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    ${emulator} ${CMAKE_CURRENT_SOURCE_DIR}/support/with-tray-display
    ${CMAKE_CURRENT_SOURCE_DIR}/support/with-accessibility-bus)
# Qt's bridge serves the bus whether or not a screen reader has said it runs.
set_property(TEST ${TEST_NAME} APPEND PROPERTY ENVIRONMENT
    "QT_ACCESSIBILITY=1" "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")
