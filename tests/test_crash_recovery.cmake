# Recovery after the application died while connected: a stand-in core started detached, the
# soak driver as the application that is killed, the real core behind the xray shim, and a
# private network for the fixed local ports.
if(NOT TARGET tarvelo-fake-core)
    add_executable(tarvelo-fake-core ${CMAKE_CURRENT_SOURCE_DIR}/helpers/fake_core.cpp)
endif()
add_dependencies(${TEST_NAME} tarvelo-fake-core tarvelo-soak tarvelo-guard)
target_compile_definitions(${TEST_NAME} PRIVATE
    FAKE_CORE_PATH="$<TARGET_FILE:tarvelo-fake-core>"
    SOAK_DRIVER_PATH="$<TARGET_FILE:tarvelo-soak>"
    XRAY_SHIM_PATH="${CMAKE_SOURCE_DIR}/tools/xray-shim/xray")
include(${CMAKE_CURRENT_SOURCE_DIR}/support/NetNamespace.cmake)
tarvelo_run_in_private_network(${TEST_NAME})
