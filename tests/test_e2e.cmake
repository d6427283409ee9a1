# The whole application on a virtual display with a system tray, through the real tunnel core,
# in a private network namespace.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/RealCore.cmake)
tarvelo_use_real_core(${TEST_NAME})
get_target_property(emulator ${TEST_NAME} CROSSCOMPILING_EMULATOR)
if(NOT emulator)
    set(emulator "")
endif()
set_property(TARGET ${TEST_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    ${emulator} ${CMAKE_CURRENT_SOURCE_DIR}/support/with-tray-display)
